// Fuzz body of the catalog reader, shared by its libFuzzer target and the
// replay of its kept corpus: any bytes as a catalog file, its lines parsed,
// applied as the all-models and the user catalog to a table of entries
// made from the same lines, written back and read again, and sorted.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include "Mod/ModCatalog.h"

inline void mod_FuzzCatalog(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> lines;
    mod_SplitCatalogText(text, lines);
    CatalogTable table;
    for (const std::string& l : lines) {
        const CatalogEntry e = CatalogEntry::parse(l.c_str(), kCatalogIndex);
        if (!e.name.empty() && !table.find(e)) table.insert(e);
    }
    mod_ApplyCatalogLines(table, lines, false);
    mod_ApplyCatalogLines(table, lines, true);
    std::vector<const CatalogEntry*> all;
    table.forEach([&](const CatalogEntry& e) { all.push_back(&e); });
    for (const CatalogEntry* e : all) {
        // What is written reads back as the same entry.
        char* buffer = nullptr;
        size_t length = 0;
        FILE* f = open_memstream(&buffer, &length);
        e->write(f, true);
        fclose(f);
        std::string written(buffer, length);
        free(buffer);
        if (e->symbol.empty()) {
            if (!written.empty()) __builtin_trap();
            continue;
        }
        if (written.empty() || written.back() != '\n') __builtin_trap();
        written.pop_back();
        const CatalogEntry back = CatalogEntry::parse(written.c_str(), e->precedence);
        if (back.name != e->name || back.pins != e->pins || back.symbol != e->symbol ||
            back.deviceLetter != e->deviceLetter || back.category != e->category ||
            back.catalogText != e->catalogText || back.mapping != e->mapping || back.simulator != e->simulator)
            __builtin_trap();
    }
    // The order is a three-way comparison: antisymmetric, so sorting is defined.
    for (size_t i = 0; i + 1 < all.size() && i < 64; ++i) {
        const int a = mod_CompareCatalogEntries(*all[i], *all[i + 1]);
        const int b = mod_CompareCatalogEntries(*all[i + 1], *all[i]);
        if ((a < 0) != (b > 0) || (a == 0) != (b == 0)) __builtin_trap();
    }
    std::sort(all.begin(), all.end(),
              [](const CatalogEntry* x, const CatalogEntry* y) { return mod_CompareCatalogEntries(*x, *y) < 0; });
}
