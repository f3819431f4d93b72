// Fuzz bodies of the model library manager, shared by the libFuzzer
// targets and the replay of their kept corpus in the unit tests.
//   mod_FuzzIndexFile: any bytes as an index file image (odd first byte:
//     behind a current header, so that the body is reached at once).
//   mod_FuzzScanner: any bytes as a library file, scanned and indexed, its
//     aliases resolved and the index listed.
#pragma once

#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>

#include "Mod/ModIndex.h"
#include "platform/brismol/Streams.h"

namespace modfuzz {

inline bool lookupType(const char* type, int* kind, char* letter, int* suffix) {
    std::string t = type;
    for (char& c : t) c = char(std::tolower(static_cast<unsigned char>(c)));
    *suffix = t.find(".tol") != std::string::npos ? 1 : t.find(".match") != std::string::npos ? 2 : 0;
    if (letter) *letter = 0;
    if (t.rfind("npn", 0) == 0) return *kind = 2, true;
    if (t.rfind("d", 0) == 0) return *kind = 4, true;
    if (t.rfind("subckt", 0) == 0) return *kind = 7, true;
    *kind = 26;
    return false;
}

inline void installServices() {
    ModBindingServices s;
    s.lookupModelType = lookupType;
    mod_SetBindingServices(s);
}

}  // namespace modfuzz

inline void mod_FuzzIndexFile(const uint8_t* data, size_t size) {
    std::string image(reinterpret_cast<const char*>(data), size);
    if (size > 0 && (data[0] & 1)) {
        ModelIndex sample("/nonexistent/fuzz/*.lib");
        std::string header = mod_IndexImage(sample);
        // The header and recorded path only: the body is the input.
        header.resize(header.size() - 10);
        image = header + image.substr(1);
    }
    ModelIndex index("/nonexistent/fuzz/*.lib");
    mod_ReadIndexImage(index, image);
    if (index.status == 0) {
        // What was read writes back and reads back the same.
        const std::string again = mod_IndexImage(index);
        ModelIndex other("/nonexistent/fuzz/*.lib");
        if (!mod_ReadIndexImage(other, again) || other.status != 0 || mod_IndexImage(other) != again) __builtin_trap();
    }
}

inline void mod_FuzzScanner(const uint8_t* data, size_t size) {
    modfuzz::installServices();
    const std::string text(reinterpret_cast<const char*>(data), size);
    IndexFileRecord record;
    record.path = "fuzz.lib";
    std::vector<std::unique_ptr<IndexEntry>> found;
    mod_ScanLibraryText(text, record, found, false);
    ModelIndex index("/nonexistent/fuzz.lib");
    for (auto& e : found) {
        if (e->startOffset < 0 || e->endOffset < e->startOffset || size_t(e->endOffset) > size) __builtin_trap();
        if (text[size_t(e->startOffset)] != '.') __builtin_trap();
        if (!e->isAlias) index.entries.insert(std::move(e));
    }
    kzstrstream out;
    index.list(out);
}
