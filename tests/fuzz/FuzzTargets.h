// Entry points of the fuzz targets, shared by the libFuzzer programs and by
// the test that replays the kept corpus in the normal build. Each answers
// the empty text when the input was handled soundly, else what went wrong.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Expression text: optional ".func name(args) body" and ".param name=value"
// lines, then the expression on the last line. Compiled, classified,
// printed and evaluated with derivatives at optimise levels 0, 1 and 2.
std::string fuzz_Expression(const uint8_t* data, size_t size);

// Any text: read as an engineering number (its 17-digit form must read back
// as the same value), then split into tokens and fields.
std::string fuzz_NumbersAndTokens(const uint8_t* data, size_t size);
