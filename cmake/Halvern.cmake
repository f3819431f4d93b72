# Build helpers shared by every folder.

set(HALVERN_WARNINGS -Wall -Wextra)
# GCC 12 at -O3 reports overlapping copies inside its own std::string when
# strings are concatenated (a compiler fault, fixed in GCC 13); the warning
# points into the library header, never at a real overlap in our code.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
   AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND HALVERN_WARNINGS -Wno-restrict)
endif()

if(HALVERN_FUZZ)
  # Coverage for libFuzzer in every library; the fuzz targets add the
  # fuzzer's own main when they link.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(HALVERN_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# halvern_library(<name> SOURCES <files...> [LIBS <targets...>])
# One static library per source folder. Engine libraries hold static
# registration objects (commands, script functions, options, hooks), so
# executables must link them whole: see halvern_link_whole.
function(halvern_library name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT A_SOURCES)
    # A folder whose code is still to come: keep the target so others can link it.
    set(A_SOURCES ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    file(WRITE ${A_SOURCES} "// no sources yet\n")
  endif()
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_compile_options(${name} PRIVATE ${HALVERN_WARNINGS})
  target_link_libraries(${name} PUBLIC ${A_LIBS})
  set_property(GLOBAL APPEND PROPERTY HALVERN_ENGINE_LIBS ${name})
endfunction()

# halvern_link_whole(<target> <libs...>)
# Links every object of the given static libraries, so that registration
# objects nobody references by symbol are not dropped by the linker.
function(halvern_link_whole target)
  # CMake refuses to mix the WHOLE_ARCHIVE link feature with the plain
  # transitive links of the same library, so use the linker flags directly.
  if(ARGN)
    target_link_libraries(${target} PRIVATE -Wl,--whole-archive ${ARGN} -Wl,--no-whole-archive)
  endif()
endfunction()

# halvern_test(<name> SOURCES <files...> [LIBS <engine libs...>] [EXTRA <other libs...>])
# A GoogleTest executable in the bin folder (so it finds devices/ and
# scripts/ beside it like the engine does), discovered by CTest.
function(halvern_test name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS;EXTRA" ${ARGN})
  add_executable(${name} ${A_SOURCES} ${CMAKE_SOURCE_DIR}/cmake/TestEnvironment.cpp)
  target_compile_definitions(${name} PRIVATE HALVERN_TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  target_compile_options(${name} PRIVATE ${HALVERN_WARNINGS})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  halvern_link_whole(${name} ${A_LIBS})
  target_link_libraries(${name} PRIVATE ${A_EXTRA} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LC_ALL=C;HALVERN_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endfunction()
