// The Qt module in a process with a core application only, as in the
// remote mode: the editor refuses with a message instead of aborting.
#include "QtModule.h"

#include "platform/brismol/Paths.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <string>

namespace {

TEST(TollishQtModule, RefusesWithoutAWidgetApplication) {
    const std::string path = sp_GetExePath().str() + "/scripts/" TOLLISH_QT_MODULE_DIR "/" TOLLISH_QT_MODULE_NAME;
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    auto run = reinterpret_cast<TollishRunMenuModifierFn>(dlsym(handle, TOLLISH_QT_MODULE_ENTRY));
    ASSERT_NE(run, nullptr);

    // The callback is a plain function pointer, so the counter travels through the context
    // pointer.
    int records = 0;
    const char* definition[] = {"CO;12;Main;File;Open"};
    TollishMenuCall call{};
    call.definition = definition;
    call.definitionCount = 1;
    call.context = &records;
    call.addRecord = [](void* context, const char*) { ++*static_cast<int*>(context); };

    const std::string message = "MenuModifier: this process has no widget application; the menu editor cannot open\n";
    testing::internal::CaptureStderr();
    // The first run has no application object at all. The second has a QCoreApplication, so a
    // check that some application exists would not be enough.
    EXPECT_EQ(run(&call), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), message);

    // QCoreApplication keeps referring to argc and argv, so both must live as long as the object
    // does.
    int argc = 1;
    char name[] = "remote";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    testing::internal::CaptureStderr();
    EXPECT_EQ(run(&call), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), message);
    // The definition holds a valid line, yet neither refused run may hand over a record.
    EXPECT_EQ(records, 0);
}

}  // namespace
