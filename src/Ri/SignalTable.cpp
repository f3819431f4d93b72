/*
 * Keeps named signal records in a hash table of counted handles, and splits .TRACE lines into a
 * signal and its attributes. Copies of a handle share one record until a mark is about to change,
 * when makePrivate splits it off. The count is a plain integer, so handles to one record must not
 * be copied or released from several threads at once. Adding a record can move handles, within a
 * bucket or through growth, so pointers and references from earlier lookups must not be kept
 * across it.
 */
#include "Ri/SignalTable.h"

#include <strings.h>

#include <cctype>

#include "platform/brismol/JString.h"

namespace {
// Bucket counts: primes, each about twice the one before.
constexpr size_t kSizes[] = {101, 197, 397, 797, 1597, 3203, 6421, 12853, 25717, 51437, 102877, 205759, 411527};
}  // namespace

SignalRef::SignalRef(const std::string& name) : record_(new SignalRecord) { record_->name = name; }

SignalRef::SignalRef(const SignalRef& other) : record_(other.record_) {
    if (record_) ++record_->refs;
}

SignalRef& SignalRef::operator=(const SignalRef& other) {
    if (this != &other) {
        // The new record is counted before the old one is dropped, so assigning between two
        // handles of the same record cannot bring its count to zero on the way.
        if (other.record_) ++other.record_->refs;
        release();
        record_ = other.record_;
    }
    return *this;
}

SignalRef& SignalRef::operator=(SignalRef&& other) noexcept {
    if (this != &other) {
        release();
        record_ = other.record_;
        other.record_ = nullptr;
    }
    return *this;
}

void SignalRef::release() {
    if (record_ && --record_->refs == 0) delete record_;
    record_ = nullptr;
}

void SignalRef::makePrivate() {
    if (!record_ || record_->refs == 1) return;
    SignalRecord* copy = new SignalRecord(*record_);
    // The copy took over the old count as well, so it starts again at 1 for this handle; the old
    // record had at least 2 and stays with its other holders.
    copy->refs = 1;
    --record_->refs;
    record_ = copy;
}

void SignalRef::resetMarks() {
    makePrivate();
    record_->matched = record_->compute = record_->covered = 0;
}

void SignalRef::markMatched() {
    makePrivate();
    record_->matched = 1;
}

SignalTable::SignalTable() : buckets_(kSizes[0]) {}

size_t SignalTable::bucketOf(const std::string& name) const { return sp_HashValue(name) % buckets_.size(); }

SignalRef* SignalTable::find(const std::string& name) {
    auto& bucket = buckets_[bucketOf(name)];
    for (auto it = bucket.rbegin(); it != bucket.rend(); ++it)
        if (strcasecmp((*it)->name.c_str(), name.c_str()) == 0) return &*it;
    return nullptr;
}

const SignalRef* SignalTable::find(const std::string& name) const { return const_cast<SignalTable*>(this)->find(name); }

void SignalTable::grow() {
    size_t next = buckets_.size();
    for (size_t s : kSizes)
        if (s > next) {
            next = s;
            break;
        }
    if (next == buckets_.size()) return;
    std::vector<std::vector<SignalRef>> old(next);
    // After the swap buckets_ has the new size, which bucketOf needs to place each handle.
    old.swap(buckets_);
    for (auto& bucket : old)
        for (SignalRef& r : bucket) buckets_[bucketOf(r->name)].push_back(std::move(r));
}

SignalRef& SignalTable::findOrAdd(const std::string& name, int kind) {
    if (SignalRef* r = find(name)) return *r;
    // With 101 buckets, 204 entries halve to 102 and trigger growth before the next is added,
    // while 203 halve to 101 and do not. The bucket is looked up afterwards because growth changes
    // its index.
    if (size_t(count_ / 2) > buckets_.size()) grow();
    auto& bucket = buckets_[bucketOf(name)];
    bucket.emplace_back(name);
    bucket.back()->kind = kind;
    ++count_;
    return bucket.back();
}

void SignalTable::addMember(const std::string& name, const std::string& member) {
    findOrAdd(name, 3)->members.push_back(member);
}

void SignalTable::clear() {
    for (auto& bucket : buckets_) bucket.clear();
    count_ = 0;
}

bool ri_ParseTraceLine(const std::string& text, TraceRequest& out, std::string& error) {
    // Words split at blanks; "key=value", "key = value" and "key =value" all pair.
    std::vector<std::string> words;
    std::string word;
    auto flush = [&] {
        if (!word.empty()) words.push_back(word);
        word.clear();
    };
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            flush();
        } else if (c == '=') {
            flush();
            words.emplace_back("=");
        } else {
            word += c;
        }
    }
    flush();
    out = TraceRequest{};
    if (words.size() < 2 || words[1] == "=") {
        error = "Missing signal name in .TRACE control";
        return false;
    }
    out.signal = words[1];
    for (size_t i = 2; i < words.size(); ++i) {
        // A value is skipped along with its key, so "a=b=c" fails here at the second "=".
        if (words[i] == "=") {
            error = "Missing attribute name in .TRACE control";
            return false;
        }
        std::string value;
        if (i + 1 < words.size() && words[i + 1] == "=") {
            if (i + 2 >= words.size() || words[i + 2] == "=") {
                error = "Missing value of attribute '" + words[i] + "' in .TRACE control";
                return false;
            }
            value = words[i + 2];
            out.attributes.emplace_back(words[i], value);
            i += 2;
        } else {
            // A bare word becomes an attribute with an empty value and counts in pairCount:
            // ".TRACE out a=1 b" gives a count of 2.
            out.attributes.emplace_back(words[i], "");
        }
    }
    out.pairCount = static_cast<int32_t>(out.attributes.size());
    return true;
}
