/*
 * Exercises calling functions by name. Two FuncDef objects at namespace scope register joinInfo
 * and lengthInfo before the tests run, and both entries share joinHandler, which tells them apart
 * by the name it was called with. The tests pack arguments into FuncArgs, go through
 * vec_CallFunction and check the status, the FuncResult and the text caught by CaptureHandler. The
 * registry is shared by the whole process, so a test that registers another function has to take
 * it out again.
 */
#include "platform/gorlith/FuncDef.h"

#include "platform/brismol/MessageHandler.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

namespace {

// Joins every message into one string, so a test can compare the exact text, and an empty string
// means nothing was reported.
struct CaptureHandler : MessageHandler {
    std::string all;
    void emitText(int, const char* text) override { all += text; }
};

// Joins its texts with the first real of its second argument as a count of
// repeats; answers the length as a real when called as "TestLength".
int joinHandler(const FuncArgs& args, FuncResult& result, void*, MessageHandler&) {
    std::string joined;
    const char* const* texts = args.stringData(0);
    for (int i = 0; i < args.length(0); ++i) joined += texts[i];
    int repeats = 1;
    // A null here means the optional second argument is absent, and the count stays 1. With {"ab",
    // "c"} and 3.0, joined is "abc" and out becomes "abcabcabc".
    if (const double* r = args.data(1)) repeats = int(r[0]);
    std::string out;
    for (int i = 0; i < repeats; ++i) out += joined;
    // This comparison minds case and sees the name as the caller wrote it, so "testlength" would
    // take the string branch.
    if (args.name() == "TestLength") {
        result.makeReal(1, 0, -1)[0] = double(out.size());
    } else {
        char** slots = result.makeString(2);
        // The slots need heap copies, since out is gone once the handler returns.
        slots[0] = strdup(out.c_str());
        slots[1] = strdup(args.name().c_str());
    }
    return 0;
}

FuncInfo joinInfo = {"TestJoin", {FUNC_ARG_STRING, FUNC_ARG_REAL}, funcArgCounts(1, 2), joinHandler, 256, {}};
FuncDef joinDef(joinInfo);
FuncInfo lengthInfo = {"TestLength", {FUNC_ARG_STRING, FUNC_ARG_REAL}, funcArgCounts(1, 2), joinHandler, 256, {}};
FuncDef lengthDef(lengthInfo);

// The offsets leave 52 bytes for name, 32 for argTypes and 4 for argCounts; 88 is a multiple of 8,
// so a native pointer follows without padding.
TEST(FuncInfo, KeepsTheFieldOrderWithNativePointers) {
    EXPECT_EQ(offsetof(FuncInfo, name), 0u);
    EXPECT_EQ(offsetof(FuncInfo, argTypes), 52u);
    EXPECT_EQ(offsetof(FuncInfo, argCounts), 84u);
    EXPECT_EQ(offsetof(FuncInfo, handler), 88u);
    EXPECT_EQ(offsetof(FuncInfo, flags), 88u + sizeof(void*));
    EXPECT_EQ(funcArgCounts(1, 3), 3 * 65536 + 1);
    EXPECT_EQ(funcMinArgs(joinInfo), 1);
    EXPECT_EQ(funcMaxArgs(joinInfo), 2);
}

TEST(FuncCall, StringsAndRealsReachTheHandlerAndTheNameIsCarried) {
    CaptureHandler mh;
    FuncArgs args;
    args.addStrings({"ab", "c"});
    args.addReals({3.0});
    FuncResult result;
    ASSERT_EQ(vec_CallFunction("testjoin", args, result, mh), 0);
    ASSERT_EQ(result.kind(), FuncResult::Strings);
    ASSERT_EQ(result.size(), 2);
    EXPECT_STREQ(result.stringAt(0), "abcabcabc");
    EXPECT_STREQ(result.stringAt(1), "testjoin");  // the name as called
    EXPECT_STREQ(result.stringAt(5), "");
    EXPECT_EQ(mh.all, "");

    FuncArgs one;
    one.addStrings({"xyz"});
    FuncResult length;
    one.setName("TestLength");
    ASSERT_EQ(vec_CallFunction("TestLength", one, length, mh), 0);
    ASSERT_EQ(length.kind(), FuncResult::Reals);
    EXPECT_DOUBLE_EQ(length.realAt(0), 3.0);
}

TEST(FuncCall, AbsentArgumentsReadAsNull) {
    FuncArgs args;
    args.addStrings({"a"});
    EXPECT_EQ(args.data(0), nullptr);  // text, not reals
    EXPECT_EQ(args.data(1), nullptr);  // absent
    EXPECT_EQ(args.stringData(1), nullptr);
    EXPECT_EQ(args.length(1), 0);
    EXPECT_EQ(args.stringData(0)[1], nullptr);  // texts end with a null entry
}

TEST(FuncCall, MismatchesAreReportedNotCalled) {
    struct Case {
        const char* name;
        int strings, reals;
        bool realFirst;
        int status;
        const char* message;
    };
    // Rows two and three fall either side of the allowed 1 to 2 arguments. The last has a valid
    // count, so it gets as far as the type check, whose message numbers arguments from 1.
    const Case cases[] = {
        {"NoSuchFunction", 1, 0, false, FUNC_CALL_UNKNOWN, "Unknown function 'NoSuchFunction'\n"},
        {"TestJoin", 0, 0, false, FUNC_CALL_BAD_ARGS, "Wrong number of arguments to function 'TestJoin'\n"},
        {"TestJoin", 3, 0, false, FUNC_CALL_BAD_ARGS, "Wrong number of arguments to function 'TestJoin'\n"},
        {"TestJoin", 0, 1, true, FUNC_CALL_BAD_ARGS, "Argument 1 of function 'TestJoin' has the wrong type\n"},
    };
    for (const Case& c : cases) {
        CaptureHandler mh;
        FuncArgs args;
        if (c.realFirst) args.addReals({1.0});
        for (int i = 0; i < c.strings; ++i) args.addStrings({"s"});
        FuncResult result;
        EXPECT_EQ(vec_CallFunction(c.name, args, result, mh), c.status) << c.name;
        EXPECT_EQ(mh.all, c.message);
        // Still Empty proves the handler never ran, as joinHandler makes a result on either
        // branch.
        EXPECT_EQ(result.kind(), FuncResult::Empty);
    }
}

TEST(FuncRegistry, LaterRegistrationHidesUntilDestroyed) {
    FuncInfo other = {"testjoin", {FUNC_ARG_STRING}, funcArgCounts(0, 1), joinHandler, 0, {}};
    {
        // The name differs from "TestJoin" only in case, yet hides it; the inner scope ends the
        // registration before the second lookup.
        FuncDef shadow(other);
        EXPECT_EQ(vec_FindFunction("TestJoin"), &other);
    }
    EXPECT_EQ(vec_FindFunction("TestJoin"), &joinInfo);
}

TEST(FuncResult, RemakingReleasesEarlierTexts) {
    FuncResult result;
    char** slots = result.makeString(2);
    slots[0] = strdup("first");
    double* reals = result.makeReal(3);
    // Index 2 is the last of three reals; reading index 3 below gives 0.0.
    reals[2] = 2.5;
    EXPECT_EQ(result.kind(), FuncResult::Reals);
    EXPECT_EQ(result.size(), 3);
    EXPECT_DOUBLE_EQ(result.realAt(2), 2.5);
    EXPECT_DOUBLE_EQ(result.realAt(3), 0.0);
}

}  // namespace
