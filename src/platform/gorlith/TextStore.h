// Names kept once, NUL-terminated, in chunks that never move: a large output
// holds tens of thousands of short names, which as strings of their own would
// cost a string record (and for the longer ones an allocation) each.
#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

class TextStore {
public:
    // A copy of `text` that stays where it is until the store goes.
    const char* add(std::string_view text) { return add(text, std::string_view(), false); }
    // Two texts one after the other, each with its NUL; the first one's place.
    const char* add(std::string_view first, std::string_view second) { return add(first, second, true); }
    void clear() {
        chunks_.clear();
        next_ = nullptr;
        room_ = 0;
    }

private:
    const char* add(std::string_view first, std::string_view second, bool both) {
        const size_t need = first.size() + 1 + (both ? second.size() + 1 : 0);
        if (need > room_) {
            const size_t size = std::max(kChunk, need);
            // Every byte is written before it is read: the chunk is not cleared.
            chunks_.push_back(std::make_unique_for_overwrite<char[]>(size));
            next_ = chunks_.back().get();
            room_ = size;
        }
        char* at = next_;
        if (!first.empty()) std::memcpy(at, first.data(), first.size());
        at[first.size()] = '\0';
        if (both) {
            char* then = at + first.size() + 1;
            if (!second.empty()) std::memcpy(then, second.data(), second.size());
            then[second.size()] = '\0';
        }
        next_ += need;
        room_ -= need;
        return at;
    }
    static constexpr size_t kChunk = 16384;
    std::vector<std::unique_ptr<char[]>> chunks_;
    char* next_ = nullptr;
    size_t room_ = 0;
};
