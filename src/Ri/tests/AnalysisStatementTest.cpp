// Analysis statements in their positional forms, read back as the job
// keywords of the analysis descriptors.
#include <gtest/gtest.h>

#include "Ri/RiAnalysis.h"
#include "RiTestSupport.h"
#include "analysis/Jobs.h"

namespace {

// Compares the text of describe() with the expected keywords, so a change in either the parser or
// that text format shows up here. Values stay as written, with their case and units, while a
// keyword such as UIC comes out in lower case. A bar separates the analysis from a sweep around
// it, and the second source of a .DC line becomes such a sweep.
TEST(AnalysisStatement, PositionalFormsGiveJobKeywords) {
    // Each pair is a statement and its expected description. The order inside braces may differ
    // from the line: ".dc dec vin 1 100 10" puts the number of points first and gives
    // dec={10,1,100}, while the plain form keeps start, stop and step as stp={0,5,0.1}.
    const std::pair<const char*, const char*> cases[] = {
        {".op", "DCOP"},
        {".tran 1n 100n", "TRAN tstep=1n tstop=100n"},
        {".tran 1n 100n 10n 0.5n uic", "TRAN tstep=1n tstop=100n tstart=10n tmax=0.5n uic"},
        {".TRAN 1N 100N UIC", "TRAN tstep=1N tstop=100N uic"},
        {".ac dec 10 1 1meg", "AC dec={10,1,1meg}"},
        {".ac lin 101 1k 2k", "AC lin={101,1k,2k}"},
        {".ac list 1k 2k 5k", "AC list={1k,2k,5k}"},
        {".dc vin 0 5 0.1", "DC device=vin stp={0,5,0.1}"},
        {".dc lin vin 0 5 0.1", "DC device=vin stp={0,5,0.1}"},
        {".dc dec vin 1 100 10", "DC device=vin dec={10,1,100}"},
        {".dc vds 0 5 0.5 vgs 0 3 1", "DC device=vds stp={0,5,0.5} | Sweep device=vgs stp={0,3,1}"},
        {".dc temp -40 125 5", "DC temp stp={-40,125,5}"},
        {".dc param rl 1k 10k 1k", "DC param=rl stp={1k,10k,1k}"},
        {".dc model qmod param bf 50 150 10", "DC model=qmod param=bf stp={50,150,10}"},
        {".noise v(out) vin dec 10 1 1meg", "NOISE V=out INSRC=vin freq dec={10,1,1meg}"},
        {".noise v(out,ref) vin oct 8 10 10k 4", "NOISE V=out VN=ref INSRC=vin freq oct={8,10,10k} PTSPERSUM=4"},
        {".tf v(out) vin", "TF V=out INSRC=vin"},
        {".tf i(vout) vin", "TF I=vout INSRC=vin"},
        {".sens v(out)", "SENS V=out"},
        {".sens v(out) dc", "SENS V=out dc"},
        {".sens i(vx) dec 10 1 1k", "SENS I=vx dec numsteps=10 start=1 stop=1k"},
        {".pz 1 0 3 0 vol pz", "PZ nodei=1 nodeg=0 nodej=3 nodek=0 vol pz"},
        {".pz in 0 out 0 cur pol", "PZ nodei=in nodeg=0 nodej=out nodek=0 cur pol"},
        {".tran 1n 100n sweep param=r 1k 10k 1k", "TRAN tstep=1n tstop=100n | Sweep param=r stp={1k,10k,1k}"},
        {".op sweep monte=10", "DCOP | Sweep monte=10"},
        // A quoted step script is one word, kept as written.
        {".op sweep script=\"Set R2 $(Step)k\" scriptcount=3", "DCOP | Sweep script=Set R2 $(Step)k scriptcount=3"},
        {".op sweep script \"A, b=c\" scriptcount=2", "DCOP | Sweep script=A, b=c scriptcount=2"},
        // The sweep clause's forms: a bare name is a device, as in .DC.
        {".tran 1n 100n sweep R1 1k 10k 1k", "TRAN tstep=1n tstop=100n | Sweep device=R1 stp={1k,10k,1k}"},
        {".op sweep device R2 list 1k 2k", "DCOP | Sweep device=R2 list={1k,2k}"},
        {".dc v1 0 1 0.5 sweep R2 dec 5 1k 10k", "DC device=v1 stp={0,1,0.5} | Sweep device=R2 dec={5,1k,10k}"},
        {".op sweep model rm param r lin 3 1 2", "DCOP | Sweep model=rm param=r lin={3,1,2}"},
        {".op sweep temp 0 100 50", "DCOP | Sweep temp stp={0,100,50}"},
        {".ac dec 10 1 1k sweep param rl list 1k 2k", "AC dec={10,1,1k} | Sweep param=rl list={1k,2k}"},
        {".ac dec 10 1 1k sweep temp list 0 27 85", "AC dec={10,1,1k} | Sweep temp list={0,27,85}"},
        {".tran 1n 1u method=gear", "TRAN tstep=1n tstop=1u method=gear"},
        // A unit after a number and its scale factor leaves it a number.
        {".tran 0.1us 10us", "TRAN tstep=0.1us tstop=10us"},
        {".tran 1ns 1us 0s 10ns uic", "TRAN tstep=1ns tstop=1us tstart=0s tmax=10ns uic"},
        {".ac dec 10 1Hz 1MEGHz", "AC dec={10,1Hz,1MEGHz}"},
        {".ac list 1Hz 1kHz", "AC list={1Hz,1kHz}"},
        {".dc v1 0V 5V 1V", "DC device=v1 stp={0V,5V,1V}"},
        {".noise v(out) vin dec 10 1Hz 1MEGHz", "NOISE V=out INSRC=vin freq dec={10,1Hz,1MEGHz}"},
        {".op sweep param=rv 1kOhm 2kOhm 1kOhm", "DCOP | Sweep param=rv stp={1kOhm,2kOhm,1kOhm}"},
    };
    for (const auto& [text, expected] : cases) {
        // A fresh statement and error text for each case keep results of the one before from
        // leaking in.
        AnalysisStatement s;
        std::string err;
        // A refused statement ends the test here, since its description would mean nothing; a
        // wrong description below lets the remaining cases run.
        ASSERT_TRUE(ri_ParseAnalysisStatement(text, s, err)) << text << ": " << err;
        EXPECT_EQ(s.describe(), expected) << text;
    }
}

// Compares the whole message, so rewording one in the parser means changing it here too.
TEST(AnalysisStatement, MalformedStatementsAreRefusedWithAReason) {
    // In ".tran 1n 10n 0 1n 7" the four positional values are used up by tstep, tstop, tstart and
    // tmax, so the 7 is taken for a parameter name and refused as unknown; "7V" shows that a unit
    // does not change this.
    const std::pair<const char*, const char*> cases[] = {
        {".tran 1n", "Missing values in analysis statement. Expected: .tran tstep tstop [tstart [tmax]] [uic]"},
        {".tran 1n abc", "Cannot evaluate 'abc' in analysis statement"},
        {".ac fast 10 1 1k", "Expected dec, oct, lin or list in analysis statement"},
        {".dc vin 0 5", "Missing values in analysis statement. Expected: .dc source start stop step"},
        {".noise out vin dec 10 1 1k", "Expected v(out[,ref]) in analysis statement"},
        {".pz 1 0 3 0 volt pz", "Expected vol|cur pol|zer|pz in analysis statement"},
        {".tran 1n 10n 0 1n 7", "Unknown parameter '7' in analysis statement"},
        {".tran 1ns 10ns 0s 1ns 7V", "Unknown parameter '7V' in analysis statement"},
        // Letters then digits are no unit, nor is an operator.
        {".tran 1n 10uF2", "Cannot evaluate '10uF2' in analysis statement"},
        {".ac dec 10 1Hz 1k*2", "Cannot evaluate '1k*2' in analysis statement"},
    };
    for (const auto& [text, expected] : cases) {
        AnalysisStatement s;
        std::string err;
        EXPECT_FALSE(ri_ParseAnalysisStatement(text, s, err)) << text;
        EXPECT_EQ(err, expected) << text;
    }
}

// Reads a parameter back from the job of the built circuit rather than from the parsed statement,
// so the tests cover the whole way from text to stored number. It needs a build that succeeded,
// because it goes through the deck.
double tranParam(const RiBuild& b, const char* keyword) {
    JOB* job = nullptr;
    // EXPECT is used because the ASSERT macros return without a value, which a function returning
    // double cannot do; the null test below therefore has to stop the function itself.
    EXPECT_TRUE(ana_GetCurrentJob(b.deck->circuit(), &job));
    IFparm row{};
    // This value is far from any expected time, so a missing job or keyword also fails the
    // caller's comparison.
    if (!job || !ana_FindJobParam(job, keyword, &row)) return -1e99;
    ParamValue v;
    EXPECT_EQ(ana_AskJobParam(job, row.paramId, &v), 0) << keyword;
    return v.scalar.real;
}

// A value is a number with its unit, or a braced expression constant when
// the statement is read; anything else is refused rather than read as 0.
TEST(AnalysisStatement, ValuesAreNumbersWithUnitsOrConstantExpressions) {
    // The numbers are the expected tstep and tstop in seconds. With tst=10u, {tst/100} is 1e-7 and
    // {tst} is 1e-5. MEG and m lie nine decades apart, so 1MEGs must give 1e6 and 1ms 1e-3. The
    // tmax of the last case only has to be accepted; its value is not compared.
    const std::pair<const char*, std::pair<double, double>> cases[] = {
        {".tran 0.1us 10us", {1e-7, 1e-5}},
        {".tran {tst/100} {tst}", {1e-7, 1e-5}},
        {".tran 1MEGs 2MEGs", {1e6, 2e6}},
        {".tran 1ms 2ms tmax={tst}", {1e-3, 2e-3}},
    };
    for (const auto& [statement, expected] : cases) {
        RiBuild b = build({"t", ".param tst=10u", "V1 1 0 1", "R1 1 0 1k", statement});
        ASSERT_TRUE(b.ok) << statement << ": " << b.messages();
        // The comparison allows a few units in the last place, as a computed value such as 10u/100
        // need not match the literal 1e-7 bit for bit.
        EXPECT_DOUBLE_EQ(tranParam(b, "tstep"), expected.first) << statement;
        EXPECT_DOUBLE_EQ(tranParam(b, "tstop"), expected.second) << statement;
    }
    // The three refusals have different causes: a keyword value that is no number, an expression
    // with an undefined name, and an expression over a node voltage, which is not constant when
    // the statement is read.
    const std::pair<const char*, const char*> refused[] = {
        {".tran 1n 10n 0 tmax=abc", "Cannot evaluate 'abc' in analysis statement"},
        {".tran 1n {nosuch}", "Unknown parameter 'nosuch'"},
        {".tran 1n {v(1)}", "circuit dependent variables"},
    };
    for (const auto& [statement, message] : refused) {
        RiBuild b = build({"t", "V1 1 0 1", "R1 1 0 1k", statement});
        EXPECT_FALSE(b.ok) << statement;
        // Looks for a fragment only, because the collected messages can hold more text around it,
        // such as the line's location.
        EXPECT_NE(b.messages().find(message), std::string::npos) << statement << ": " << b.messages();
    }
}

// Building the deck alone must make the statement's job the current one; the test makes no further
// call to select it.
TEST(AnalysisStatement, OperatingPointBecomesTheCircuitsJob) {
    RiBuild b = build({"t", "V1 1 0 1", "R1 1 0 1k", ".op"});
    ASSERT_TRUE(b.ok) << b.messages();
    JOB* job = nullptr;
    // Has to hold before going on, since the lines below read through job.
    ASSERT_TRUE(ana_GetCurrentJob(b.deck->circuit(), &job));
    AnalysisDescriptorInfo info{};
    ASSERT_TRUE(ana_GetDescriptorInfo(job, &info));
    EXPECT_STREQ(info.name, "DCOP");
    EXPECT_STREQ(job->label, "DCOP");
}

// The circuit has just node 1 and ground, so the same pair serves as both input and output.
TEST(AnalysisStatement, PoleZeroStatementBecomesThePoleZeroJob) {
    // The pole-zero job takes its parameters: the statement reads without a warning.
    RiBuild b = build({"t", "V1 1 0 1", "R1 1 0 1k", ".pz 1 0 1 0 vol pz"});
    ASSERT_TRUE(b.ok) << b.messages();
    // A successful build alone would not show a warning, so the message text is searched as well.
    EXPECT_EQ(b.messages().find("not available"), std::string::npos) << b.messages();
    JOB* job = nullptr;
    ASSERT_TRUE(ana_GetCurrentJob(b.deck->circuit(), &job));
    AnalysisDescriptorInfo info{};
    ASSERT_TRUE(ana_GetDescriptorInfo(job, &info));
    EXPECT_STREQ(info.name, "PZ");
}

}  // namespace
