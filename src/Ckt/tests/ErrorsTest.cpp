/*
 * Checks two separate services: the error and warning lists kept for each circuit, and the fixed
 * table of numbered error codes. In the first part the ckt_Add functions format a text and store
 * it on a circuit, or on the most recent live one when given null, and the tests read the lists
 * back oldest first. Repeats are dropped as texts arrive, while copying out and clearing work on
 * whole lists. The second part needs no circuit: it looks codes up by name and number and checks
 * their flags and messages.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktErrors.h"
#include "Ckt/CktOptions.h"
#include "Ckt/ErrorCodes.h"
#include "Ckt/tests/ScopedCircuit.h"

namespace {

TEST(ErrorList, TextsDifferingOnlyInCaseAreStoredOnceWithTheFirstWording) {
    ScopedCircuit c;
    // Duplicates are found by comparing the finished text, not the format: this call and the two
    // below use different formats but produce the same words. The first spelling is the one kept.
    ckt_AddError(c, "Node '%s' is floating", "Out");
    ckt_AddError(c, "NODE 'OUT' IS FLOATING");
    ckt_AddError(c, "node 'out' is floating");
    EXPECT_EQ(errorsOf(c), std::vector<std::string>{"Node 'Out' is floating"});
    EXPECT_EQ(ckt_GetErrorList(c)->errors.count, 1);
}

// An error the run outlives is listed and counted, but does not make the
// list stop the passes; repeating it adds nothing, clearing forgets it.
TEST(ErrorList, AnErrorTheRunOutlivesIsListedButStopsNoPass) {
    ScopedCircuit c;
    ckt_AddErrorAndGoOn(c, "Cannot open parameter log file '%s'", "x/log");
    ckt_AddErrorAndGoOn(c, "Cannot open parameter log file '%s'", "x/log");
    EXPECT_EQ(errorsOf(c), std::vector<std::string>{"Cannot open parameter log file 'x/log'"});
    // Two different questions: ckt_HasErrors asks whether the passes must stop, ckt_ErrorCount how
    // many texts are listed. An error added with ckt_AddErrorAndGoOn changes only the second.
    EXPECT_FALSE(ckt_HasErrors(c));
    EXPECT_EQ(ckt_ErrorCount(c), 1);
    ckt_AddError(c, "Singular matrix");
    EXPECT_TRUE(ckt_HasErrors(c));
    EXPECT_EQ(ckt_ErrorCount(c), 2);
    ckt_ClearErrors(c);
    // The same text as before the clearing must be stored and stop the passes again. The count of
    // 1 shows that the go-on error is gone too.
    ckt_AddError(c, "Singular matrix");
    EXPECT_TRUE(ckt_HasErrors(c));
    EXPECT_EQ(ckt_ErrorCount(c), 1);
}

// Duplicates are looked for within one list only, so an error does not hide a warning with the
// same words.
TEST(ErrorList, SameTextAsErrorAndWarningIsKeptInBoth) {
    ScopedCircuit c;
    ckt_AddError(c, "Model '%s': level %d unknown", "Q1", 9);
    ckt_AddWarning(c, "Model '%s': level %d unknown", "Q1", 9);
    EXPECT_EQ(errorsOf(c), std::vector<std::string>{"Model 'Q1': level 9 unknown"});
    EXPECT_EQ(warningsOf(c), std::vector<std::string>{"Model 'Q1': level 9 unknown"});
}

TEST(ErrorList, NowarningsSilencesOnlyItsOwnCircuit) {
    ScopedCircuit a("A"), b("B");
    // The switch is read from the circuit's own options and holds back warnings only; errors on
    // the same circuit still get through.
    a.c->options->nowarnings = 1;
    ckt_AddWarning(a, "Unused parameter '%s'", "w");
    ckt_AddWarning(b, "Unused parameter '%s'", "w");
    ckt_AddError(a, "still an error");
    EXPECT_TRUE(warningsOf(a).empty());
    EXPECT_EQ(warningsOf(b), std::vector<std::string>{"Unused parameter 'w'"});
    EXPECT_EQ(errorsOf(a), std::vector<std::string>{"still an error"});
}

TEST(ErrorList, NullCircuitMeansTheMostRecentLiveCircuit) {
    {
        // b is constructed after a, so null refers to b until it is released.
        ScopedCircuit a("A"), b("B");
        ckt_AddError(nullptr, "first");
        ckt_AddWarning(nullptr, "w1");
        EXPECT_EQ(errorsOf(b), std::vector<std::string>{"first"});
        EXPECT_EQ(warningsOf(b), std::vector<std::string>{"w1"});
        EXPECT_TRUE(errorsOf(a).empty());
        // Releasing b early makes a, the remaining live circuit, the target for null.
        b.release();
        ckt_AddError(nullptr, "second");
        EXPECT_EQ(errorsOf(a), std::vector<std::string>{"second"});
    }
    // Both circuits ended with the inner scope. The calls below only test the case without a
    // circuit if this holds.
    ASSERT_EQ(ckt_GetCurrentCircuit(), nullptr);
    ckt_AddError(nullptr, "nobody hears this");  // dropped without failing
    ckt_AddWarning(nullptr, "nor this");
}

TEST(ErrorList, CopiesComeOutOldestFirstAndAppendAheadOfTheCallersTexts) {
    ScopedCircuit c;
    ckt_AddError(c, "e1");
    ckt_AddError(c, "e2");
    ckt_AddError(c, "e3");
    EXPECT_EQ(ckt_GetErrorList(c)->errors.head->text, "e3");  // newest at the head of the circuit's list
    StringList out;
    out.prepend("mine");
    // The return value is 1 although three texts were copied, so it must not be used as a count.
    EXPECT_EQ(ckt_GetErrors(c, out), 1);
    EXPECT_EQ(texts(out), (std::vector<std::string>{"e1", "e2", "e3", "mine"}));
    StringList twice;
    ckt_GetErrors(c, twice);
    // Copying does not drop duplicates as adding does: a second copy into the same list doubles it
    // to six, each batch oldest first.
    ckt_GetErrors(c, twice);
    EXPECT_EQ(texts(twice), (std::vector<std::string>{"e1", "e2", "e3", "e1", "e2", "e3"}));
    EXPECT_EQ(twice.count, 6);
}

TEST(ErrorList, ClearErrorsKeepsWarnings) {
    ScopedCircuit c;
    EXPECT_FALSE(ckt_HasErrors(c));
    ckt_AddError(c, "e1");
    ckt_AddError(c, "e2");
    ckt_AddWarning(c, "w");
    EXPECT_TRUE(ckt_HasErrors(c));
    // Two errors are removed and the result is still 1, so this is not the number of texts
    // cleared.
    EXPECT_EQ(ckt_ClearErrors(c), 1);
    EXPECT_FALSE(ckt_HasErrors(c));
    // The stored count has to be reset along with the texts, while the warnings list keeps its
    // entry.
    EXPECT_EQ(ckt_GetErrorList(c)->errors.count, 0);
    EXPECT_EQ(ckt_GetErrorList(c)->warnings.count, 1);
    ckt_AddError(c, "e1");  // can be added again after clearing
    EXPECT_EQ(errorsOf(c), std::vector<std::string>{"e1"});
}

TEST(ErrorList, EveryOneOfManyTextsIsKeptOnceAndAnEarlierOneStaysFound) {
    // A deck whose every instance fails adds a text per instance.
    ScopedCircuit c;
    constexpr int kTexts = 20000;
    for (int i = 0; i < kTexts; ++i) ckt_AddError(c, "Instance 'X%d.R1' failed", i);
    // Repeats every 97th text in another letter case, from 0 up to 19982, which makes 207 repeats
    // spread over old and recent entries. If one were not recognised, the count below would exceed
    // kTexts.
    for (int i = 0; i < kTexts; i += 97) ckt_AddError(c, "INSTANCE 'x%d.r1' FAILED", i);
    // Has the words of the very first error, yet must be stored, because it goes to the other
    // list.
    ckt_AddWarning(c, "Instance 'X0.R1' failed");
    EXPECT_EQ(ckt_GetErrorList(c)->errors.count, kTexts);
    EXPECT_EQ(ckt_GetErrorList(c)->warnings.count, 1);
    const std::vector<std::string> errors = errorsOf(c);
    ASSERT_EQ(errors.size(), size_t(kTexts));
    EXPECT_EQ(errors.front(), "Instance 'X0.R1' failed");
    EXPECT_EQ(errors.back(), "Instance 'X19999.R1' failed");
}

TEST(ErrorList, InternalErrorHasNoBlankAfterTheColon) {
    ScopedCircuit c;
    // The doubled backslash is a single one in the module name. The prefix holds module and line
    // number, and the formatted text follows the colon directly.
    ckt_AddInternalError(c, "Ckt\\CKTmodParam", 7, "Parameter '%s' for model '%s' cannot be copied", "bf", "Q2");
    EXPECT_EQ(errorsOf(c),
              std::vector<std::string>{
                  "Internal, module Ckt\\CKTmodParam line 7:Parameter 'bf' for model 'Q2' cannot be copied"});
}

TEST(ErrorList, InternalErrorIsCutToItsBufferAndOrdinaryTextsAreNot) {
    ScopedCircuit c;
    std::string longText(5000, 'x');
    ckt_AddInternalError(c, "M", 1, "%s", longText.c_str());
    ckt_AddError(c, "%s", longText.c_str());
    std::vector<std::string> e = errorsOf(c);
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].size(), 1999u);
    // rfind with position 0 tests only the start of the text, so the cut must have taken the tail
    // and left the prefix whole.
    EXPECT_EQ(e[0].rfind("Internal, module M line 1:xxx", 0), 0u);
    EXPECT_EQ(e[1], longText);
}

TEST(ErrorList, UserTextPassedAsArgumentIsNotInterpreted) {
    ScopedCircuit c;
    // Only the format string is interpreted. The percent signs in the argument must come out
    // unchanged, which is why user text belongs in an argument and not in the format.
    ckt_AddError(c, "Bad expression '%s'", "100%s%n{x}");
    EXPECT_EQ(errorsOf(c), std::vector<std::string>{"Bad expression '100%s%n{x}'"});
}

// ---------------------------------------------------------------------------

TEST(ErrorCodes, NamesLookUpWithoutRegardToCase) {
    // Only case is forgiven: the whole name must match, so "E_BADPARM " with its trailing blank is
    // unknown. -1 marks a failed lookup, as do the empty and null names.
    struct Case {
        const char* name;
        int code;
    } cases[] = {{"e_badparm", 7}, {"E_NOMEM", 8},     {"E_Pause", 1}, {"er_general", 32}, {"ER_SINGULAR", 31},
                 {"E_FINISH", 65}, {"E_TIMESTEP", 27}, {"", -1},       {"E_NOSUCH", -1},   {"E_BADPARM ", -1}};
    for (const Case& c : cases) EXPECT_EQ(net_ErrorCodeFromName(c.name), c.code) << c.name;
    EXPECT_EQ(net_ErrorCodeFromName(nullptr), -1);
}

TEST(ErrorCodes, EveryRowIsNumberedInOrderWithAnErrorName) {
    for (int code = 1; code <= kErrorCodeCount; ++code) {
        const ErrorCodeInfo* row = net_GetErrorCodeInfo(code);
        ASSERT_NE(row, nullptr) << code;
        EXPECT_EQ(row->code, code);
        std::string name = row->name;
        EXPECT_TRUE(name.rfind("E_", 0) == 0 || name.rfind("ER_", 0) == 0) << name;
        // The round trip also proves the names distinct: if two rows shared a name, the lookup
        // would return one code for both and fail for the other row.
        EXPECT_EQ(net_ErrorCodeFromName(row->name), code) << name;
    }
    // Codes start at 1 and end at 65; the numbers just outside have no row and give null instead
    // of a neighbouring entry.
    EXPECT_EQ(net_GetErrorCodeInfo(0), nullptr);
    EXPECT_EQ(net_GetErrorCodeInfo(66), nullptr);
}

TEST(ErrorCodes, FlagMarksExactlyTheConvergenceAndTimeStepCodes) {
    const std::vector<int> flagged = {27, 35, 36, 45, 46, 47, 48, 49, 50};
    std::vector<int> found;
    // The sweep runs past both ends of the table, so codes without a row must come back unflagged
    // too. It goes upwards, which lets the result be compared directly with the sorted list.
    for (int code = -5; code <= 100; ++code)
        if (net_ErrorCodeFlags(code)) found.push_back(code);
    EXPECT_EQ(found, flagged);
    for (int code : {0, 1, 23, 44, 9999}) EXPECT_EQ(net_ErrorCodeFlags(code), 0) << code;
}

TEST(ErrorCodes, Messages) {
    // Code 0 and the three codes below it have an empty message, which a caller must expect.
    // Numbers outside the table, negative ones included, get a text that quotes the number.
    EXPECT_EQ(net_ErrorCodeMessage(0), "");
    EXPECT_EQ(net_ErrorCodeMessage(31), "");
    EXPECT_EQ(net_ErrorCodeMessage(32), "");
    EXPECT_EQ(net_ErrorCodeMessage(63), "");
    EXPECT_EQ(net_ErrorCodeMessage(27), "Timestep too small");
    EXPECT_EQ(net_ErrorCodeMessage(7), "Insufficient or incorrect parameters specified");
    EXPECT_EQ(net_ErrorCodeMessage(44), "User aborted analysis");
    EXPECT_EQ(net_ErrorCodeMessage(65), "Simulation aborted by device");
    EXPECT_EQ(net_ErrorCodeMessage(9999), "Unknown error code 9999");
    EXPECT_EQ(net_ErrorCodeMessage(-5), "Unknown error code -5");
    // E_SINGULAR is not ER_SINGULAR: the latter is code 31, whose message is empty. The line
    // breaks are part of the text.
    EXPECT_EQ(net_ErrorCodeMessage(E_SINGULAR),
              "Matrix is singular.\nThis could be due to a floating node or a loop of\nvoltage sources and/or "
              "inductors. Check also that\nthere is a ground connection");
    for (int code = 37; code <= 42; ++code) {
        std::string m = net_ErrorCodeMessage(code).c_str();
        EXPECT_EQ(std::count(m.begin(), m.end(), '\n'), 1) << code;  // two lines each
    }
    // Every code other than the three silent ones has a text to show.
    for (int code = 1; code <= kErrorCodeCount; ++code)
        if (code != 31 && code != 32 && code != 63) {
            EXPECT_FALSE(net_ErrorCodeMessage(code).empty()) << code;
        }
}

}  // namespace
