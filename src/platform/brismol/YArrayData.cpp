/*
 * Implements the pointer array on a std::vector. Bad indexes are tolerated: reads and removals out
 * of range return null, and inserts are clamped to the ends. Code that lengthens the array calls
 * checkAlloc first, so its growth rule decides the capacity.
 */
#include "platform/brismol/YArrayData.h"

#include <algorithm>

int YArrayData::addDataAt(void* item, int index) {
    if (index < 0) index = 0;
    if (index > count()) index = count();
    checkAlloc(count() + 1);
    items_.insert(items_.begin() + index, item);
    return index;
}

void* YArrayData::removeDataAt(int index) {
    if (index < 0 || index >= count()) return nullptr;
    void* item = items_[static_cast<size_t>(index)];
    items_.erase(items_.begin() + index);
    return item;
}

bool YArrayData::removeData(void* item) {
    const int i = indexOf(item);
    if (i < 0) return false;
    removeDataAt(i);
    return true;
}

int YArrayData::indexOf(const void* item) const {
    auto it = std::find(items_.begin(), items_.end(), item);
    return it == items_.end() ? -1 : static_cast<int>(it - items_.begin());
}

void* YArrayData::getData(int index) const {
    if (index < 0 || index >= count()) return nullptr;
    return items_[static_cast<size_t>(index)];
}

void YArrayData::setData(int index, void* item) {
    if (index < 0) return;
    // Writing past the end fills the gap with nulls: with 2 entries, setting index 5 makes the
    // count 6 and leaves 2 to 4 null.
    if (index >= count()) {
        checkAlloc(index + 1);
        items_.resize(static_cast<size_t>(index) + 1, nullptr);
    }
    items_[static_cast<size_t>(index)] = item;
}

void YArrayData::checkAlloc(int capacity) {
    if (capacity <= 0 || static_cast<size_t>(capacity) <= items_.capacity()) return;
    const size_t step = static_cast<size_t>(step_);
    const size_t rounded = (static_cast<size_t>(capacity) + step - 1) / step * step;
    // With step 16, a request for 17 rounds up to 32. Taking at least double the old capacity
    // keeps repeated appends from reallocating at each step.
    items_.reserve(std::max(rounded, items_.capacity() * 2));
}
