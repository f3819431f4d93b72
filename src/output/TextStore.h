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
    const char* add(std::string_view text) {
        const size_t need = text.size() + 1;
        if (need > room_) {
            const size_t size = std::max(kChunk, need);
            chunks_.push_back(std::make_unique<char[]>(size));
            next_ = chunks_.back().get();
            room_ = size;
        }
        char* at = next_;
        if (!text.empty()) std::memcpy(at, text.data(), text.size());
        at[text.size()] = '\0';
        next_ += need;
        room_ -= need;
        return at;
    }
    void clear() {
        chunks_.clear();
        next_ = nullptr;
        room_ = 0;
    }

private:
    static constexpr size_t kChunk = 16384;
    std::vector<std::unique_ptr<char[]>> chunks_;
    char* next_ = nullptr;
    size_t room_ = 0;
};
