// Growable array of pointers (the items are not owned).
#pragma once

#include <cstddef>
#include <vector>

class YArrayData {
public:
    explicit YArrayData(int growthStep = 16) : step_(growthStep > 0 ? growthStep : 16) {}

    int count() const { return static_cast<int>(items_.size()); }
    int getCount() const { return count(); }
    bool empty() const { return items_.empty(); }

    // Inserts `item` before position `index`; an index at or past the end
    // (the usual call passes count()) appends. Returns the position used.
    int addDataAt(void* item, int index);
    int append(void* item) { return addDataAt(item, count()); }
    // Removes the entry at `index`; returns it (null when out of range).
    void* removeDataAt(int index);
    // Removes the first entry equal to `item`; false when absent.
    bool removeData(void* item);
    int indexOf(const void* item) const;
    // Entry at `index`, null when out of range.
    void* getData(int index) const;
    void* operator[](int index) const { return getData(index); }
    void setData(int index, void* item);
    // Makes room for `capacity` entries, growing in whole steps.
    void checkAlloc(int capacity);
    void clear() { items_.clear(); }
    void** data() { return items_.data(); }

    template <typename T>
    T* at(int index) const {
        return static_cast<T*>(getData(index));
    }

private:
    std::vector<void*> items_;
    int step_;
};
