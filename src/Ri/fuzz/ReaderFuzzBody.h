// One fuzz input through the netlist reader: pass one over the text as a
// netlist (no file is opened), then pass two for every analysis line, or
// once without one. Shared by the libFuzzer target and the corpus replay
// test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Ri/NetlistDeck.h"
#include "Ri/NetlistReader.h"
#include "Ri/RiBuild.h"

inline void ri_FuzzOne(const uint8_t* data, size_t size) {
    std::vector<std::string> lines;
    const char* p = reinterpret_cast<const char*>(data);
    const char* end = p + size;
    while (p < end) {
        const char* nl = static_cast<const char*>(memchr(p, '\n', static_cast<size_t>(end - p)));
        const char* stop = nl ? nl : end;
        lines.emplace_back(p, static_cast<size_t>(stop - p));
        p = nl ? nl + 1 : end;
    }
    RiBuild b;
    b.reader = std::make_unique<NetlistReader>();
    b.reader->readStringList(lines, "fuzz.cir", true, false);
    b.reader->endPass1();
    std::vector<const RiLine*> cards = b.reader->analysisLines();
    if (cards.empty()) cards.push_back(nullptr);
    if (cards.size() > 2) cards.resize(2);
    for (const RiLine* card : cards) {
        b.deck = std::make_unique<NetlistDeck>(b.reader->title(), 100);
        b.deck->instanceLimit = 2000;
        ri_BuildDeck(b, card, false);
        (void)b.messages();
    }
    (void)b.reader->messageText();
}
