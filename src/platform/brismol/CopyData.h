// Typed blocks exchanged with the front end: a block is an object that
// writes itself into bytes and reads itself back, sent under a numeric id.
// Every read is bounded by the bytes received: a count, a length or a size
// that runs past them makes the block malformed, and a malformed block is
// dropped whole, never half applied.
#pragma once

#include "platform/brismol/JString.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class DataMessageTranceiver;

// Little-endian writer over a growing byte vector: each value goes least
// significant byte first, whatever the host's own order.
class ByteWriter {
public:
    // A fresh message starts with room for its header and a few values,
    // instead of growing from nothing byte by byte.
    explicit ByteWriter(std::vector<uint8_t>& out) : out_(out) {
        if (out_.capacity() == 0) out_.reserve(64);
    }
    void i16(int16_t v) { le(uint16_t(v)); }
    void u16(uint16_t v) { le(v); }
    void i32(int32_t v) { le(uint32_t(v)); }
    void u32(uint32_t v) { le(v); }
    void i64(int64_t v) { le(uint64_t(v)); }
    void real(double v) { le(std::bit_cast<uint64_t>(v)); }
    void f32(float v) { le(std::bit_cast<uint32_t>(v)); }
    void byte(uint8_t v) { out_.push_back(v); }
    void zeros(size_t n) { out_.insert(out_.end(), n, 0); }
    // A text in block form: int32 length, then its bytes (4 + n bytes).
    void str(const std::string& s) {
        u32(static_cast<uint32_t>(s.size()));
        raw(s.data(), s.size());
    }
    void raw(const void* data, size_t n) {
        const uint8_t* p = static_cast<const uint8_t*>(data);
        out_.insert(out_.end(), p, p + n);
    }
    size_t size() const { return out_.size(); }
    // Stores a 32-bit value at an offset already written.
    void patch32(size_t at, uint32_t v);

private:
    template <typename U>
    void le(U v) {
        for (size_t i = 0; i < sizeof(U); ++i) out_.push_back(uint8_t(v >> (8 * i)));
    }
    std::vector<uint8_t>& out_;
};

// Little-endian reader bounded by the bytes it was given. A read past the
// end, or a text longer than what is left, fails the reader: every later
// read fails too and gives zero or the empty text.
class ByteReader {
public:
    ByteReader(const uint8_t* data, size_t size) : p_(data), n_(size) {}
    int16_t i16() { return int16_t(take<uint16_t>()); }
    uint16_t u16() { return take<uint16_t>(); }
    int32_t i32() { return int32_t(take<uint32_t>()); }
    uint32_t u32() { return take<uint32_t>(); }
    int64_t i64() { return int64_t(take<uint64_t>()); }
    double real() { return std::bit_cast<double>(take<uint64_t>()); }
    uint8_t byte() { return take<uint8_t>(); }
    std::string str();
    // A count of items of at least `itemBytes` bytes each: fails the reader
    // when that many could not fit in what is left (or it is negative).
    int32_t count(size_t itemBytes);
    bool ok() const { return ok_; }
    size_t remaining() const { return ok_ ? n_ - pos_ : 0; }
    // Everything read, nothing left over.
    bool done() const { return ok_ && pos_ == n_; }
    const uint8_t* cursor() const { return p_ + pos_; }
    void skip(size_t n);

private:
    // An unsigned value, least significant byte first.
    template <typename U>
    U take() {
        if (!ok_ || n_ - pos_ < sizeof(U)) {
            ok_ = false;
            return U{};
        }
        U v = 0;
        for (size_t i = 0; i < sizeof(U); ++i) v = U(v | U(U(p_[pos_ + i]) << (8 * i)));
        pos_ += sizeof(U);
        return v;
    }
    const uint8_t* p_;
    size_t n_;
    size_t pos_ = 0;
    bool ok_ = true;
};

// A typed block. readBlock answers false for a malformed block, and then
// leaves the object as it was.
class CopyDataObject {
public:
    virtual ~CopyDataObject() = default;
    virtual bool readBlock(ByteReader& in, DataMessageTranceiver* channel) {
        (void)channel;
        return in.done();
    }
    virtual void writeBlock(ByteWriter& out) const { (void)out; }
    virtual int64_t getBlockBytes() const { return 0; }
};

// The bytes of a block as writeBlock writes them.
std::vector<uint8_t> sp_BlockBytes(const CopyDataObject& block);

// Raw message of a channel: {int16 type, int16 0, uint32 total size with
// the 8-byte header, payload}.
constexpr size_t kMessageHeaderBytes = 8;

// Message types of a typed block on the main link (after the header: int32
// block id, uint32 sequence number, the block's bytes).
enum CopyDataMessageType : uint16_t {
    CopyDataSent = 4,    // the sender waits for CopyDataDone with its sequence number
    CopyDataPosted = 5,  // nobody waits
    CopyDataDone = 6,    // {uint32 sequence, uint32 0}: the block was handled
};
constexpr size_t kCopyDataHeaderBytes = kMessageHeaderBytes + 8;

// Receive objects by id, and request handlers (a block of one text, or
// empty) by id. A handler wins over an object of the same id.
using CopyDataFunction = void (*)(const JString& request);
void sp_SetCopyDataReceiveObject(int id, CopyDataObject* object);
CopyDataObject* sp_GetCopyDataReceiveObject(int id);
void DefineCopyDataFunction(int id, CopyDataFunction function);

// Builds the message of a block (type 4 or 5).
std::vector<uint8_t> sp_MakeCopyDataMessage(const CopyDataObject& block, int id, uint16_t type, uint32_t sequence);

// What one received message was.
enum class CopyDataReceipt {
    Handled,    // a block read by its receiver (or a handler called)
    Done,       // an acknowledgement; its sequence number in `sequence`
    Unhandled,  // a well-formed block of an id nobody receives
    Malformed,  // dropped: its bytes do not hold what they claim
};
// Decodes a typed block message and hands it to its receiver. For a sent
// block (type 4) `sequence` gets the number the acknowledgement must carry.
CopyDataReceipt sp_DecodeCopyDataMessage(const uint8_t* message, size_t size, DataMessageTranceiver* channel,
                                         uint32_t* sequence);
// Decodes, and acknowledges a sent block on the channel once it is handled
// (a malformed or unknown one too, so that its sender stops waiting).
CopyDataReceipt sp_ReceiveCopyDataMessage(const uint8_t* message, size_t size, DataMessageTranceiver* channel);

// Sends a block and waits until the peer has handled it (blocks it sends
// back meanwhile are received and read first), at most the reply timeout.
// False when it was not sent or not acknowledged in time.
bool sp_SendCopyDataMessage(const CopyDataObject& block, int id, DataMessageTranceiver* channel);
bool sp_PostCopyDataMessage(const CopyDataObject& block, int id, DataMessageTranceiver* channel);
// The text form: the block is the text in block form.
bool sp_SendCopyDataMessage(int id, const JString& text, DataMessageTranceiver* channel);

// A block of one text (the text form of a send, and handler requests).
class CopyDataText : public CopyDataObject {
public:
    explicit CopyDataText(std::string text = {}) : text(std::move(text)) {}
    bool readBlock(ByteReader& in, DataMessageTranceiver*) override;
    void writeBlock(ByteWriter& out) const override { out.str(text); }
    int64_t getBlockBytes() const override { return 4 + int64_t(text.size()); }
    std::string text;
};
