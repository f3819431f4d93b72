// One fuzz input through the analysis dialog's fill request: the first 7
// bytes are the selection, the rest the block's lines. The reply must
// always be the fixed record and its option count, then that many options.
// Shared by the libFuzzer target and the corpus replay test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Fte/FillChooseLines.h"

// Answers "" for a sound reply, else what is wrong with it.
inline std::string fuzz_FillChooseOne(const uint8_t* data, size_t size) {
    AnalysisSelection selection;
    const size_t head = size < sizeof selection.bytes ? size : sizeof selection.bytes;
    std::memcpy(selection.bytes, data, head);
    std::vector<std::string> lines;
    const char* p = reinterpret_cast<const char*>(data) + head;
    const char* end = reinterpret_cast<const char*>(data) + size;
    while (p < end) {
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
        const char* stop = nl ? nl : end;
        lines.emplace_back(p, static_cast<size_t>(stop - p));
        p = nl ? nl + 1 : end;
    }
    const std::vector<uint8_t> reply = simdata_AnswerFillChoose(lines, selection);
    auto word = [&](size_t at) {
        return int32_t(uint32_t(reply[at]) | uint32_t(reply[at + 1]) << 8 | uint32_t(reply[at + 2]) << 16 |
                       uint32_t(reply[at + 3]) << 24);
    };
    if (reply.size() < 4860) return "reply of " + std::to_string(reply.size()) + " bytes";
    if (word(0) != 4856) return "record size word " + std::to_string(word(0));
    const int32_t options = word(4856);
    if (options < 0 || reply.size() != 4860 + 304 * size_t(options))
        return "reply of " + std::to_string(reply.size()) + " bytes for " + std::to_string(options) + " options";
    return {};
}
