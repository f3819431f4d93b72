#pragma once
// Every line a reader read, in reading order, kept for the rebuilds of pass
// two: in blocks of lines rather than one allocation and one list pointer
// a line. A line stays where it was made until the store goes.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <vector>

template <class Line>
class RiLineStore {
    struct Block {
        std::unique_ptr<Line[]> lines;
        uint32_t used = 0;
    };

public:
    static constexpr uint32_t kBlockLines = 256;

    class iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Line*;
        using difference_type = std::ptrdiff_t;
        using pointer = Line**;
        using reference = Line*;
        iterator(const std::vector<Block>* blocks, size_t block, uint32_t at) : blocks_(blocks), block_(block), at_(at) {
            settle();
        }
        Line* operator*() const { return &(*blocks_)[block_].lines[at_]; }
        iterator& operator++() {
            ++at_;
            settle();
            return *this;
        }
        bool operator!=(const iterator& o) const { return block_ != o.block_ || at_ != o.at_; }
        bool operator==(const iterator& o) const { return !(*this != o); }

    private:
        // Skips past the end of a block (an adopted block need not be full).
        void settle() {
            while (block_ < blocks_->size() && at_ >= (*blocks_)[block_].used) {
                ++block_;
                at_ = 0;
            }
        }
        const std::vector<Block>* blocks_;
        size_t block_;
        uint32_t at_;
    };

    // A new line at the end, default-made.
    Line& emplace() {
        if (blocks_.empty() || blocks_.back().used == kBlockLines)
            blocks_.push_back(Block{std::make_unique<Line[]>(kBlockLines), 0});
        ++count_;
        Block& b = blocks_.back();
        return b.lines[b.used++];
    }
    // Drops the line made last, which nothing may point at any more.
    void dropLast() {
        Block& b = blocks_.back();
        b.lines[--b.used] = Line();
        --count_;
    }
    // Takes over another store's lines, after this store's own.
    void adopt(RiLineStore&& other) {
        for (Block& b : other.blocks_)
            if (b.used) blocks_.push_back(std::move(b));
        count_ += other.count_;
        other.blocks_.clear();
        other.count_ = 0;
    }

    size_t size() const { return count_; }
    iterator begin() const { return iterator(&blocks_, 0, 0); }
    iterator end() const { return iterator(&blocks_, blocks_.size(), 0); }

private:
    std::vector<Block> blocks_;
    size_t count_ = 0;
};
