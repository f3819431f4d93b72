#pragma once
// The one chained hash-table form of the circuit database: buckets of
// singly linked entries, new entries at the head of their bucket, a fixed
// initial bucket count and a maximum load. A table with a maximum load above
// 0 grows, when entries / maximum load exceeds the bucket count, to the next
// size of kHashTableSizes; growth relinks entries, so entry addresses (and
// anything they hold) stay valid. A maximum load of 0 keeps the count.
//
// Entry: any type with a public `Entry* next`. Traits supplies
//   static uint32_t hashOf(const Entry&);                  // hash of an entry's key
// and, where an arena owns the entries and the table must never delete them,
//   static constexpr bool kArenaEntries = true;
// Each lookup passes the key's hash and a predicate on entries. A table whose
// lookups always pass exactly the hashOf of the entries they can match may say
//   static constexpr bool kBucketFilter = true;
// and then keeps, in the bucket's spare word, one bit (of 32, chosen by the
// hash's top bits) for each entry linked into it: a lookup whose bit is clear
// misses without walking the chain. Removal leaves bits set, which costs a
// walk and never a wrong answer.

#include <array>
#include <cstdint>
#include <cstring>
#include <strings.h>

inline constexpr std::array<uint32_t, 30> kHashTableSizes = {
    2u,       5u,       11u,       23u,       47u,       97u,        197u,       397u,       797u,       1597u,
    3203u,    6421u,    12853u,    25717u,    51437u,    102877u,    205759u,    411527u,    823117u,    1646237u,
    3292489u, 6584983u, 13169977u, 26339969u, 52679969u, 105359939u, 210719881u, 421439783u, 842879579u, 1685759167u};

// First size greater than `current`; the last size when none is.
inline uint32_t hash_NextSize(uint32_t current) {
    for (uint32_t size : kHashTableSizes)
        if (size > current) return size;
    return kHashTableSizes.back();
}

// Case-insensitive text compare with ASCII folding.
inline bool hash_SameText(const char* a, const char* b) { return strcasecmp(a ? a : "", b ? b : "") == 0; }

template <typename Entry>
struct HashBucket {
    Entry* first = nullptr;
    int32_t count = 0;
    uint32_t filter = 0;  // see kBucketFilter; fills the bucket's padding
};

template <typename Entry, typename Traits>
class HashTable {
public:
    HashTable(int32_t buckets, int32_t maxLoad)
        : buckets_(new HashBucket<Entry>[buckets > 0 ? buckets : 1]),
          bucketCount_(buckets > 0 ? buckets : 1),
          maxLoad_(maxLoad) {}
    ~HashTable() {
        clear();
        delete[] buckets_;
    }
    HashTable(const HashTable&) = delete;
    HashTable& operator=(const HashTable&) = delete;

    int32_t bucketCount() const { return bucketCount_; }
    int32_t entryCount() const { return entryCount_; }
    int32_t maxLoad() const { return maxLoad_; }
    const HashBucket<Entry>& bucket(int32_t i) const { return buckets_[i]; }

    uint32_t indexOf(uint32_t hash) const { return hash % static_cast<uint32_t>(bucketCount_); }

    // Starts loading the key's bucket, so that a lookup soon after does not
    // wait on it; changes nothing.
    void prefetch(uint32_t hash) const { __builtin_prefetch(&buckets_[indexOf(hash)]); }

    // First entry of the key's bucket that `matches` accepts, or null.
    template <typename Pred>
    Entry* find(uint32_t hash, Pred matches) const {
        const HashBucket<Entry>& b = buckets_[indexOf(hash)];
        if constexpr (kBucketFilter)
            if (!(b.filter & filterBit(hash))) return nullptr;
        for (Entry* e = b.first; e; e = e->next)
            if (matches(*e)) return e;
        return nullptr;
    }

    // Links `entry` (owned from now on) at the head of its bucket, then grows
    // when the load demands it.
    void insert(Entry* entry) {
        link(buckets_, bucketCount_, entry);
        ++entryCount_;
        if (maxLoad_ > 0 && entryCount_ / maxLoad_ > bucketCount_) grow();
    }

    // Grows at once to the size that inserting `entries` would have grown it
    // to step by step: a table that will hold that many relinks them never.
    void reserve(int32_t entries) {
        if (maxLoad_ <= 0) return;
        const int32_t want = entries / maxLoad_;
        uint32_t size = static_cast<uint32_t>(bucketCount_);
        while (static_cast<int64_t>(size) < want) {
            const uint32_t next = hash_NextSize(size);
            if (next <= size) break;
            size = next;
        }
        if (size != static_cast<uint32_t>(bucketCount_)) rehash(size);
    }

    // Unlinks and deletes every entry of the key's bucket that `matches`
    // accepts; answers the number removed.
    template <typename Pred>
    int32_t removeIf(uint32_t hash, Pred matches) {
        HashBucket<Entry>& b = buckets_[indexOf(hash)];
        int32_t removed = 0;
        for (Entry** link = &b.first; *link;) {
            Entry* e = *link;
            if (matches(*e)) {
                *link = e->next;
                destroy(e);
                ++removed;
            } else {
                link = &e->next;
            }
        }
        b.count -= removed;
        if (!b.first) b.filter = 0;
        entryCount_ -= removed;
        return removed;
    }

    // Visits buckets in order, each chain from its head.
    template <typename F>
    void forEach(F visit) const {
        for (int32_t i = 0; i < bucketCount_; ++i)
            for (Entry* e = buckets_[i].first; e; e = e->next) visit(*e);
    }

    void clear() {
        for (int32_t i = 0; i < bucketCount_; ++i) {
            for (Entry* e = kArenaEntries ? nullptr : buckets_[i].first; e;) {
                Entry* next = e->next;
                destroy(e);
                e = next;
            }
            buckets_[i] = HashBucket<Entry>{};
        }
        entryCount_ = 0;
    }

private:
    static constexpr bool kArenaEntries = requires { requires Traits::kArenaEntries; };
    static constexpr bool kBucketFilter = requires { requires Traits::kBucketFilter; };

    static uint32_t filterBit(uint32_t hash) { return uint32_t(1) << (hash >> 27); }

    static void destroy(Entry* e) {
        if constexpr (!kArenaEntries) delete e;
    }

    static void link(HashBucket<Entry>* buckets, int32_t count, Entry* entry) {
        const uint32_t hash = Traits::hashOf(*entry);
        HashBucket<Entry>& b = buckets[hash % static_cast<uint32_t>(count)];
        if constexpr (kBucketFilter) b.filter |= filterBit(hash);
        entry->next = b.first;
        b.first = entry;
        ++b.count;
    }

    void grow() {
        uint32_t newCount = hash_NextSize(static_cast<uint32_t>(bucketCount_));
        if (newCount <= static_cast<uint32_t>(bucketCount_)) return;  // end of the size list
        rehash(newCount);
    }

    void rehash(uint32_t newCount) {
        auto* fresh = new HashBucket<Entry>[newCount];
        for (int32_t i = bucketCount_ - 1; i >= 0; --i) {
            HashBucket<Entry>& old = buckets_[i];
            while (Entry* e = old.first) {
                old.first = e->next;
                --old.count;
                link(fresh, static_cast<int32_t>(newCount), e);
            }
        }
        delete[] buckets_;
        buckets_ = fresh;
        bucketCount_ = static_cast<int32_t>(newCount);
    }

    HashBucket<Entry>* buckets_;
    int32_t bucketCount_;
    int32_t entryCount_ = 0;
    int32_t maxLoad_;
};
