// Typed blocks: their byte cursors, the receivers by id, and their messages
// on a channel.
#include "platform/brismol/CopyData.h"

#include "platform/brismol/DataMessage.h"

#include <map>

namespace {

// Turns typed blocks into framed byte messages and back, and routes a received block by its
// numeric id. Sending writes a 16-byte header and the block's bytes, and a synchronous send then
// runs the channel until its sequence number is acknowledged. Receiving checks the frame, looks
// for a handler and then for a receive object under the id, and answers when the message carried a
// nonzero sequence number. Both tables are function-local statics, built on first use and shared
// by the whole process.
std::map<int, CopyDataObject*>& receivers() {
    static std::map<int, CopyDataObject*> r;
    return r;
}

std::map<int, CopyDataFunction>& functions() {
    static std::map<int, CopyDataFunction> f;
    return f;
}

uint32_t load32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

// Overwrites bytes in place and never grows the vector, so at least at + 4 bytes must have been
// written before.
void ByteWriter::patch32(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out_[at + size_t(i)] = uint8_t(v >> (8 * i));
}

std::string ByteReader::str() {
    const uint32_t n = u32();
    // pos_ never passes n_, so the subtraction cannot wrap. With 10 bytes given and the 4-byte
    // length read, a length of 6 is taken and 7 fails.
    if (!ok_ || n > n_ - pos_) {
        ok_ = false;
        return std::string();
    }
    std::string s(reinterpret_cast<const char*>(p_ + pos_), n);
    pos_ += n;
    return s;
}

int32_t ByteReader::count(size_t itemBytes) {
    const int32_t n = i32();
    // Dividing what is left avoids the overflow that n * itemBytes could have. With 20 bytes left
    // and items of 8, 20 / 8 gives 2, so a count of 3 fails. An itemBytes of 0 leaves only the
    // sign check.
    if (!ok_ || n < 0 || (itemBytes > 0 && size_t(n) > (n_ - pos_) / itemBytes)) {
        ok_ = false;
        return 0;
    }
    return n;
}

void ByteReader::skip(size_t n) {
    if (!ok_ || n > n_ - pos_) {
        ok_ = false;
        return;
    }
    pos_ += n;
}

std::vector<uint8_t> sp_BlockBytes(const CopyDataObject& block) {
    std::vector<uint8_t> bytes;
    ByteWriter out(bytes);
    block.writeBlock(out);
    return bytes;
}

bool CopyDataText::readBlock(ByteReader& in, DataMessageTranceiver*) {
    // A request may come as an empty block: the empty text.
    if (in.remaining() == 0 && in.ok()) {
        text.clear();
        return true;
    }
    // Read into a local, so that text changes only once the block has proved to be exactly one
    // string. Bytes left over after it fail done().
    std::string t = in.str();
    if (!in.done()) return false;
    text = std::move(t);
    return true;
}

// The table holds a plain pointer and does not own the object, so an object must be taken out with
// null before it is destroyed. A second object under the same id replaces the first.
void sp_SetCopyDataReceiveObject(int id, CopyDataObject* object) {
    if (object)
        receivers()[id] = object;
    else
        receivers().erase(id);
}

CopyDataObject* sp_GetCopyDataReceiveObject(int id) {
    auto it = receivers().find(id);
    return it == receivers().end() ? nullptr : it->second;
}

void DefineCopyDataFunction(int id, CopyDataFunction function) {
    if (function)
        functions()[id] = function;
    else
        functions().erase(id);
}

std::vector<uint8_t> sp_MakeCopyDataMessage(const CopyDataObject& block, int id, uint16_t type, uint32_t sequence) {
    std::vector<uint8_t> message;
    // Only a reservation. A negative answer is raised to 0 first, since the cast would make it
    // huge. The text "abc" answers 7, so 23 bytes are reserved.
    message.reserve(kCopyDataHeaderBytes + size_t(std::max<int64_t>(block.getBlockBytes(), 0)));
    ByteWriter out(message);
    out.u16(type);
    out.u16(0);
    // Holds the place of the total size at offset 4, which is known only after writeBlock has run.
    out.u32(0);
    out.i32(id);
    out.u32(sequence);
    block.writeBlock(out);
    out.patch32(4, uint32_t(message.size()));
    return message;
}

CopyDataReceipt sp_DecodeCopyDataMessage(const uint8_t* message, size_t size, DataMessageTranceiver* channel,
                                         uint32_t* sequence) {
    if (sequence) *sequence = 0;
    // The length test comes first because load32 reads bytes 4 to 7. The size field must match
    // exactly, so two messages run together fail just as a cut one does.
    if (!message || size < kMessageHeaderBytes || load32(message + 4) != size) return CopyDataReceipt::Malformed;
    ByteReader in(message, size);
    const uint16_t type = in.u16();
    in.u16();
    in.u32();
    if (type == CopyDataDone) {
        const uint32_t s = in.u32();
        in.u32();
        if (!in.done()) return CopyDataReceipt::Malformed;
        if (sequence) *sequence = s;
        return CopyDataReceipt::Done;
    }
    if (type != CopyDataSent && type != CopyDataPosted) return CopyDataReceipt::Malformed;
    const int32_t id = in.i32();
    const uint32_t s = in.u32();
    if (!in.ok()) return CopyDataReceipt::Malformed;
    // Set before the block is read, so that the caller has the number whatever the outcome. A
    // posted block leaves it 0, which sp_ReceiveCopyDataMessage takes as nothing to answer.
    if (sequence && type == CopyDataSent) *sequence = s;
    ByteReader block(in.cursor(), in.remaining());
    auto fn = functions().find(id);
    if (fn != functions().end()) {
        CopyDataText request;
        if (!request.readBlock(block, channel)) return CopyDataReceipt::Malformed;
        fn->second(JString(request.text));
        return CopyDataReceipt::Handled;
    }
    CopyDataObject* receiver = sp_GetCopyDataReceiveObject(id);
    if (!receiver) return CopyDataReceipt::Unhandled;
    return receiver->readBlock(block, channel) ? CopyDataReceipt::Handled : CopyDataReceipt::Malformed;
}

CopyDataReceipt sp_ReceiveCopyDataMessage(const uint8_t* message, size_t size, DataMessageTranceiver* channel) {
    uint32_t sequence = 0;
    // The receiver may answer with blocks of its own, each waited for in
    // turn, before this block counts as handled.
    const CopyDataReceipt r = sp_DecodeCopyDataMessage(message, size, channel, &sequence);
    if (r == CopyDataReceipt::Done) {
        if (channel) channel->acknowledged(sequence);
    } else if (sequence != 0 && channel) {
        std::vector<uint8_t> done;
        ByteWriter out(done);
        out.u16(CopyDataDone);
        out.u16(0);
        // 8 header bytes, 4 of sequence number and 4 of zero; the decoder rejects an
        // acknowledgement of another length.
        out.u32(16);
        out.u32(sequence);
        out.u32(0);
        channel->sendMessage(done.data(), done.size());
    }
    return r;
}

bool sp_SendCopyDataMessage(const CopyDataObject& block, int id, DataMessageTranceiver* channel) {
    if (!channel || !channel->isConnected()) return false;
    // The number must be registered before the message goes out, because acknowledged() ignores a
    // number that is not in the waiting set.
    const uint32_t sequence = channel->beginWait();
    const std::vector<uint8_t> message = sp_MakeCopyDataMessage(block, id, CopyDataSent, sequence);
    bool ok = channel->sendMessage(message.data(), message.size());
    if (ok)
        ok = channel->waitFor([&] { return channel->isAcknowledged(sequence); }, DataMessageTranceiver::replyTimeout());
    channel->endWait(sequence);
    return ok;
}

bool sp_PostCopyDataMessage(const CopyDataObject& block, int id, DataMessageTranceiver* channel) {
    if (!channel || !channel->isConnected()) return false;
    const std::vector<uint8_t> message = sp_MakeCopyDataMessage(block, id, CopyDataPosted, 0);
    return channel->sendMessage(message.data(), message.size());
}

bool sp_SendCopyDataMessage(int id, const JString& text, DataMessageTranceiver* channel) {
    return sp_SendCopyDataMessage(CopyDataText(text.str()), id, channel);
}
