// The front end's analysis settings: analysis and option lines read back
// into the record its dialog is filled from, checked on the bytes it is sent
// as (block 12), at their wire offsets.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Fte/AnalysisRange.h"
#include "Fte/FillChooseLines.h"
#include "output/FrontEndBlocks.h"
#include "output/FrontEndServices.h"
#include "platform/brismol/CopyData.h"

namespace {

// Little-endian readers over the reply, independent of the host's order.
uint32_t u32At(const std::vector<uint8_t>& b, size_t at) {
    // Because at() throws past the end, a short reply fails the test instead of reading stray
    // memory. Each byte is widened before its shift: F8 12 00 00 gives 0xF8 + 0x1200 = 4856.
    return uint32_t(b.at(at)) | uint32_t(b.at(at + 1)) << 8 | uint32_t(b.at(at + 2)) << 16 | uint32_t(b.at(at + 3)) << 24;
}
int32_t i32At(const std::vector<uint8_t>& b, size_t at) { return int32_t(u32At(b, at)); }
double f64At(const std::vector<uint8_t>& b, size_t at) {
    const uint64_t v = uint64_t(u32At(b, at)) | uint64_t(u32At(b, at + 4)) << 32;
    double d;
    // Copies the bit pattern instead of converting the number, so the host's double must have the
    // 64-bit IEEE layout of the reply.
    std::memcpy(&d, &v, sizeof d);
    return d;
}
float f32At(const std::vector<uint8_t>& b, size_t at) {
    const uint32_t v = u32At(b, at);
    float f;
    std::memcpy(&f, &v, sizeof f);
    return f;
}
std::string textAt(const std::vector<uint8_t>& b, size_t at, size_t width) {
    // Takes the whole field first, then cuts it at its first zero. A field without a zero comes
    // back at full width, which is how a lost terminator shows. The bytes are read through data(),
    // so at + width must lie inside the reply.
    std::string s(reinterpret_cast<const char*>(b.data() + at), width);
    return s.substr(0, s.find('\0'));
}

// The sweep block offsets.
constexpr size_t kTranSteps = 64, kAc = 496, kAcSteps = 928, kDc = 1360, kNoise = 2224, kTf = 3280, kSnap = 4416;
// Within a block.
constexpr size_t kMode = 0, kType = 4, kDevice = 8, kStart = 136, kStop = 144, kSteps = 152, kF = 160, kList = 168,
                 kCount = 424;
// The flag rows: transient, AC, DC, operating point, noise, transfer function.
constexpr size_t kSelected = 4346, kFound = 4354, kStepsFound = 4362, kStepsCopy = 4370;

AnalysisSelection all(uint8_t v) {
    AnalysisSelection s;
    for (uint8_t& b : s.bytes) b = v;
    return s;
}

std::vector<uint8_t> answer(const std::vector<std::string>& lines, AnalysisSelection selection = all(1)) {
    return simdata_AnswerFillChoose(lines, selection);
}

TEST(AnalysisSettings, WithoutLinesTheDefaultRecordIsSent) {
    const std::vector<uint8_t> b = answer({});
    // The record's 4856 bytes include its own leading length; the 4-byte option count behind it
    // makes 4860.
    ASSERT_EQ(b.size(), 4860u);
    EXPECT_EQ(b[0], 0xF8);  // 4856, least significant byte first
    EXPECT_EQ(b[1], 0x12);
    EXPECT_EQ(i32At(b, 0), 4856);
    EXPECT_EQ(i32At(b, 4856), 0);  // no options
    // The literal offsets are the step blocks behind the DC, noise and transfer function blocks. A
    // sweep block takes 432 bytes: 1360 + 432 = 1792, 2224 + 432 = 2656, 3280 + 432 = 3712.
    for (size_t block : {kTranSteps, kAcSteps, size_t(1792), size_t(2656), size_t(3712)}) {
        EXPECT_EQ(i32At(b, block + kMode), 6) << block;
        EXPECT_EQ(i32At(b, block + kType), 2) << block;
        EXPECT_EQ(f64At(b, block + kStart), 1000.0) << block;
        EXPECT_EQ(f64At(b, block + kStop), 2000.0) << block;
        EXPECT_EQ(f64At(b, block + kSteps), 10.0) << block;
    }
    for (size_t block : {kAc, kNoise, kTf}) {
        EXPECT_EQ(i32At(b, block + kMode), 5) << block;
        EXPECT_EQ(i32At(b, block + kType), 0) << block;
    }
    EXPECT_EQ(f64At(b, kNoise + kF), 1000.0);
    EXPECT_EQ(f64At(b, kAc + kF), 0.0);
    EXPECT_EQ(i32At(b, kDc + kMode), 1);
    EXPECT_EQ(i32At(b, kDc + kType), 2);
    EXPECT_EQ(i32At(b, kSnap + kMode), 0);
    // The rows start 8 bytes apart and hold six flags, so the last one ends at 4370 + 6 = 4376.
    // The loop also covers the two bytes between one row and the next.
    for (size_t at = kSelected; at < 4376; ++at) EXPECT_EQ(b[at], 0) << at;
    EXPECT_EQ(f64At(b, 8), 0.0);  // no transient stop time
}

TEST(AnalysisSettings, AnAcLineFillsItsBlock) {
    const std::vector<uint8_t> b = answer({".ac dec 10 1 1meg"});
    EXPECT_EQ(i32At(b, kAc + kMode), 5);
    EXPECT_EQ(i32At(b, kAc + kType), 0);
    EXPECT_EQ(f64At(b, kAc + kStart), 1.0);
    EXPECT_EQ(f64At(b, kAc + kStop), 1e6);
    // This is the line's first number, the points per decade, not the total over the six decades
    // from 1 to 1e6.
    EXPECT_EQ(f64At(b, kAc + kSteps), 10.0);
    // 1e6 as sent: 0x412E848000000000, low byte first.
    const uint8_t million[8] = {0x00, 0x00, 0x00, 0x00, 0x80, 0x84, 0x2E, 0x41};
    // Compared without f64At, so a wrong byte order in the reader cannot hide the same mistake in
    // the encoder.
    EXPECT_EQ(std::memcmp(b.data() + kAc + kStop, million, 8), 0);
    EXPECT_EQ(b[kFound + 1], 1);
    EXPECT_EQ(b[kSelected + 1], 1);
    EXPECT_EQ(b[kFound + 0], 0);  // no transient
    // Octaves: the range of such an analysis is logarithmic too.
    const std::vector<uint8_t> o = answer({".ac oct 4 10 80k"});
    EXPECT_EQ(i32At(o, kAc + kType), 1);
    EXPECT_EQ(f64At(o, kAc + kSteps), 4.0);
}

TEST(AnalysisSettings, SelectionBytesSetTheSelectedFlagsOfWhatIsFound) {
    AnalysisSelection acOnly;
    // The selection bytes are not in the order of the flag rows: byte 0 selects AC, which is flag
    // 1, and byte 2 goes with the operating point, which is flag 3.
    acOnly.bytes[0] = 1;
    std::vector<uint8_t> b = answer({".ac dec 10 1 1meg", ".tran 1u 1m"}, acOnly);
    EXPECT_EQ(b[kFound + 1], 1);
    EXPECT_EQ(b[kSelected + 1], 1);
    EXPECT_EQ(b[kFound + 0], 1);
    EXPECT_EQ(b[kSelected + 0], 0);  // found, not selected
    EXPECT_EQ(b[kFound + 3], 0);     // operating point follows byte 2
    b = answer({".op"}, all(1));
    EXPECT_EQ(b[kFound + 3], 1);
    EXPECT_EQ(b[kSelected + 3], 1);
    // Option lines alone leave the operating point flags.
    b = answer({".options reltol=1e-4"}, all(1));
    // Byte 2 is set here as well, so the selection alone does not mark an operating point as
    // found.
    EXPECT_EQ(b[kFound + 3], 0);
}

TEST(AnalysisSettings, ListValuesBeyondTheFloatRangeAreTheLargestFloat) {
    const std::vector<uint8_t> b = answer({".ac list 1 1e39 2"});
    // The oversized value keeps its place in the list, so the count stays 3 and the 2 behind it
    // does not move up.
    ASSERT_EQ(i32At(b, kAc + kCount), 3);
    EXPECT_EQ(f32At(b, kAc + kList), 1.0f);
    // List values travel as 4-byte floats, whose limit is about 3.4e38, so 1e39 has no finite
    // float of its own.
    EXPECT_EQ(f32At(b, kAc + kList + 4), 3.4028234663852886e38f);
    EXPECT_EQ(f32At(b, kAc + kList + 8), 2.0f);
}

TEST(AnalysisSettings, TheLastLineOfAnAnalysisWins) {
    const std::vector<uint8_t> b = answer({".tran 1u 1m", ".tran 1u 2m"});
    // Offset 8 holds the stop time and offset 32 the step. The first line's 1 ms is replaced, not
    // kept beside the second.
    EXPECT_EQ(f64At(b, 8), 2e-3);
    EXPECT_EQ(f64At(b, 32), 1e-6);
}

TEST(AnalysisSettings, MultiStepSweepsComeWithTheirAnalysis) {
    std::vector<uint8_t> b = answer({".tran 1u 1m sweep monte=5"});
    EXPECT_EQ(b[kStepsFound + 0], 1);
    EXPECT_EQ(b[kStepsCopy + 0], 1);
    EXPECT_EQ(i32At(b, kTranSteps + kMode), 6);
    // Mode 6 is also the default, so it is the count that proves the line was read: without it
    // this would be 10.
    EXPECT_EQ(f64At(b, kTranSteps + kSteps), 5.0);
    // A snapshot sweep without steps has its own type.
    b = answer({".ac dec 10 1 1meg sweep snapshot"});
    EXPECT_EQ(b[kStepsFound + 1], 1);
    EXPECT_EQ(i32At(b, kAcSteps + kMode), 7);
    EXPECT_EQ(i32At(b, kAcSteps + kType), 5);
    b = answer({".dc V1 0 1 0.1"});
    // A DC line without a sweep clause fills only its main block, so its step flag stays 0.
    EXPECT_EQ(b[kStepsFound + 2], 0);
    EXPECT_EQ(textAt(b, kDc + kDevice, 64), "V1");
}

TEST(AnalysisSettings, NoiseAndTransferFunctionNodes) {
    std::vector<uint8_t> b = answer({".noise v(out) V1 dec 10 1 1k"});
    EXPECT_EQ(textAt(b, 3088, 64), "out");
    EXPECT_EQ(textAt(b, 3152, 64), "");  // ground is no reference
    EXPECT_EQ(textAt(b, 3216, 64), "V1");
    EXPECT_EQ(f64At(b, kNoise + kStop), 1e3);
    b = answer({".noise v(out,00) V1 dec 10 1 1k"});
    // Sent as it was written: the ground check does not treat 00 as the number zero.
    EXPECT_EQ(textAt(b, 3152, 64), "00");
    b = answer({".tf i(V2) V1"});
    EXPECT_EQ(textAt(b, 4144, 64), "V2");
    // The output field holds a source name for i() and a node name for v(); this value tells them
    // apart, 1 for a current and 0 for a voltage.
    EXPECT_EQ(i32At(b, 4336), 1);
    EXPECT_EQ(textAt(b, 4272, 64), "V1");
    b = answer({".tf v(out,ref) V1"});
    EXPECT_EQ(textAt(b, 4144, 64), "out");
    EXPECT_EQ(textAt(b, 4208, 64), "ref");
    EXPECT_EQ(i32At(b, 4336), 0);
}

TEST(AnalysisSettings, TransientSnapshots) {
    std::vector<uint8_t> b = answer({".tran 1u 1m snapstep=1u,1m,10u snapmode=all"});
    EXPECT_EQ(i32At(b, kSnap + kMode), 7);
    EXPECT_EQ(i32At(b, kSnap + kType), 3);
    // The three values of snapstep are start, stop and step, in that order.
    EXPECT_EQ(f64At(b, kSnap + kStart), 1e-6);
    EXPECT_EQ(f64At(b, kSnap + kStop), 1e-3);
    EXPECT_EQ(f64At(b, kSnap + kSteps), 10e-6);
    // This value, set here by snapmode, sits directly behind the snapshot block: 4416 + 432 =
    // 4848.
    EXPECT_EQ(i32At(b, 4848), 2);

    std::string times = ".tran 1u 1m snapshot=";
    // Builds 1u,2u,...,70u, six more than the 64 list places of a block.
    for (int i = 1; i <= 70; ++i) times += (i > 1 ? "," : "") + std::to_string(i) + "u";
    b = answer({times});
    EXPECT_EQ(i32At(b, kSnap + kMode), 7);
    EXPECT_EQ(i32At(b, kSnap + kType), 4);
    EXPECT_EQ(i32At(b, kSnap + kCount), 64);
    EXPECT_FLOAT_EQ(f32At(b, kSnap + kList), 1e-6f);
    // The first 64 times are the ones kept, so the last place, 252 bytes into the list, holds 64u
    // and not 70u.
    EXPECT_FLOAT_EQ(f32At(b, kSnap + kList + 4 * 63), 64e-6f);
    // The list ends where the count begins, 168 + 4 * 64 = 424. The word checked here is the
    // block's last, at 428, which a longer list would also have overwritten.
    EXPECT_EQ(i32At(b, kSnap + kCount + 4), 0);  // nothing past the 64 values
}

TEST(AnalysisSettings, ChangedOptionsFollowTheRecord) {
    const std::vector<uint8_t> b = answer({".options reltol=1e-4 abstol=1e-10", ".tran 1u 1m"});
    // Each option adds an entry of 304 bytes: 4860 + 2 * 304 = 5468. An entry is a keyword of 32
    // bytes, a value of 264 and the kind at 296.
    ASSERT_EQ(b.size(), 5468u);
    EXPECT_EQ(i32At(b, 4856), 2);
    for (size_t entry = 4860; entry < b.size(); entry += 304) {
        const std::string keyword = textAt(b, entry, 32);
        EXPECT_EQ(i32At(b, entry + 296), 0) << keyword;  // real
        // The expected value is chosen by keyword, so the entries may come in either order.
        EXPECT_EQ(f64At(b, entry + 32), keyword == "reltol" ? 1e-4 : 1e-10) << keyword;
        EXPECT_TRUE(keyword == "reltol" || keyword == "abstol") << keyword;
    }
    // Every kind: a flag, an integer and a text.
    const std::vector<uint8_t> k = answer({".options method=gear maxord=3 nomod"});
    ASSERT_EQ(i32At(k, 4856), 3);
    for (size_t entry = 4860; entry < k.size(); entry += 304) {
        const std::string keyword = textAt(k, entry, 32);
        const int32_t kind = i32At(k, entry + 296);
        if (keyword == "nomod") {
            EXPECT_EQ(kind, 2);
            // A flag takes only the first byte of the value field, where an integer takes four and
            // a real eight.
            EXPECT_EQ(k[entry + 32], 1);
        } else if (keyword == "maxOrd") {
            EXPECT_EQ(kind, 1);
            EXPECT_EQ(i32At(k, entry + 32), 3);
        } else {
            EXPECT_EQ(keyword, "method");
            EXPECT_EQ(kind, 3);
            // Letter case is ignored, so the method's name may come back in another case than it
            // was typed.
            EXPECT_STRCASEEQ(textAt(k, entry + 32, 264).c_str(), "gear");
        }
    }
}

TEST(AnalysisSettings, LongTextsAreCutToTheirFields) {
    OptionSetting entry;
    simdata_SetOptionKeyword(entry, std::string(40, 'k').c_str());
    // One byte of each field is kept for the closing zero: 31 + 1 = 32 here and 263 + 1 = 264 for
    // the text.
    EXPECT_EQ(std::string(entry.keyword), std::string(31, 'k'));
    simdata_SetOptionText(entry, std::string(300, 't').c_str());
    EXPECT_EQ(std::string(entry.value.text), std::string(263, 't'));
    // A name field whose bytes run to its end is still sent with its zero.
    AnalysisSettings s;
    std::memset(s.noiseOutput, 'n', sizeof s.noiseOutput);
    const std::vector<uint8_t> b = simdata_EncodeAnalysisSettings(s);
    // The last of the 64 bytes gives way to the zero. Had it been sent as an n, textAt would
    // return 64 letters.
    EXPECT_EQ(textAt(b, 3088, 64), std::string(63, 'n'));
    EXPECT_EQ(b[3088 + 63], 0);
}

// The request as the front end sends it (block 11) and the answer (block
// 12), through a stand-in link. The circuits that apply the lines ask the
// front end for its variables (block 24), which this one does not answer.
std::vector<std::pair<int, std::vector<uint8_t>>> sentBlocks;
bool linkUp() { return true; }
int sendBlock(const CopyDataObject& block, int id) {
    // Requests for variables are left out, so the block counts below cover answers only.
    if (id != BlockGetVars) sentBlocks.emplace_back(id, sp_BlockBytes(block));
    return 0;
}
// The negated id keeps a posted block from passing for a sent one.
void postBlock(const CopyDataObject& block, int id) { sentBlocks.emplace_back(-id, sp_BlockBytes(block)); }
const FrontEndServices kLink = {linkUp, sendBlock, postBlock};

CopyDataReceipt request(const std::vector<std::string>& lines, uint8_t selection, bool truncate = false) {
    std::vector<uint8_t> m;
    ByteWriter out(m);
    out.u16(CopyDataPosted);
    out.u16(0);
    out.u32(0);
    out.i32(BlockChooseDataInput);
    out.u32(0);
    out.i32(int32_t(lines.size()));
    for (int i = 0; i < 7; ++i) out.byte(selection);
    for (const std::string& l : lines) out.str(l);
    // Cut before the size is patched in, so the message's stated size is right and only the last
    // text is short.
    if (truncate) m.pop_back();
    out.patch32(4, uint32_t(m.size()));
    // The answer goes out during this call, so callers can look at sentBlocks as soon as it
    // returns.
    return sp_DecodeCopyDataMessage(m.data(), m.size(), nullptr, nullptr);
}

TEST(AnalysisSettings, TheFrontEndsRequestIsAnsweredWithTheRecord) {
    sentBlocks.clear();
    simdata_SetFrontEndServices(&kLink);
    EXPECT_EQ(request({}, 1), CopyDataReceipt::Handled);
    ASSERT_EQ(sentBlocks.size(), 1u);
    EXPECT_EQ(sentBlocks[0].first, BlockChooseDataOutput);
    ASSERT_EQ(sentBlocks[0].second.size(), 4860u);
    EXPECT_EQ(i32At(sentBlocks[0].second, 0), 4856);

    sentBlocks.clear();
    EXPECT_EQ(request({".tran 1u 1m", ".options reltol=1e-4 abstol=1e-10", ".tran 1u 2m"}, 1), CopyDataReceipt::Handled);
    ASSERT_EQ(sentBlocks.size(), 1u);
    const std::vector<uint8_t>& b = sentBlocks[0].second;
    ASSERT_EQ(b.size(), 5468u);
    EXPECT_EQ(f64At(b, 8), 2e-3);  // the block's last transient line
    EXPECT_EQ(b[kSelected + 0], 1);

    // A request whose last text runs past its bytes is not answered.
    sentBlocks.clear();
    EXPECT_EQ(request({".tran 1u 1m"}, 1, true), CopyDataReceipt::Malformed);
    EXPECT_TRUE(sentBlocks.empty());
    // The link is a global setting, so it is taken out again for the tests that follow.
    simdata_SetFrontEndServices(nullptr);
}

}  // namespace
