// The network data file reader: option lines, record layouts for 1, 2 and
// more ports, the messages with their line numbers, and number reading that
// does not follow the process locale.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "DataFileReader.h"

namespace {

// Absolute tolerance for values that pass through a conversion or a magnitude; numbers the reader
// stores as written are compared exactly.
constexpr double kTol = 1e-12;

// Outcome of one in-memory read. The table is kept after a failed read too, so a test can see how
// far the reading got.
struct Read {
    FreqTable table;
    std::vector<std::string> messages;
    bool ok;
};

// The empty path is never opened, because the text goes straight to the reader. The table must
// exist before the call that fills it, so ok starts as false and is set afterwards. Nothing is
// asserted here, which lets tests of bad input share this helper.
Read read(int ports, const std::string& text, int method = DcExtrapolate) {
    Read r{FreqTable("", ports, method), {}, false};
    r.ok = quennet_ReadDataText(r.table, text, r.messages);
    return r;
}

using Messages = std::vector<std::string>;

// Fields may be split by blanks or tabs, come in either letter case, follow '#' without a gap and
// end in a carriage return.
TEST(DataFileOptions, OptionLineFields) {
    struct Case {
        const char* line;
        double factor;
        int type;
        int format;
        double r;
    };
    // A field left out keeps its default of GHz, S, MA or 50. For example, "#khz S DB" sets the
    // factor to 1e3 and the format to DB, and the resistance stays 50.
    const Case cases[] = {
        {"# MHz Y RI R 75", 1e6, ParamY, FormatRI, 75.0},
        {"# GHz S MA R 50", 1e9, ParamS, FormatMA, 50.0},  // as the defaults
        {"#", 1e9, ParamS, FormatMA, 50.0},
        {"#khz S DB", 1e3, ParamS, FormatDB, 50.0},
        {"#  hz\ty\tri r 1e2\r", 1.0, ParamY, FormatRI, 100.0},
        {"# furlong y ri", 1e9, ParamY, FormatRI, 50.0},  // an unknown unit keeps the factor
    };
    for (const Case& c : cases) {
        const Read r = read(1, std::string(c.line) + "\n");
        // An option line without a single record still counts as a clean read.
        EXPECT_TRUE(r.ok) << c.line;
        EXPECT_EQ(r.table.unitFactor, c.factor) << c.line;
        EXPECT_EQ(r.table.paramType, c.type) << c.line;
        EXPECT_EQ(r.table.numberFormat, c.format) << c.line;
        EXPECT_EQ(r.table.referenceResistance, c.r) << c.line;
    }
}

TEST(DataFileOptions, UnsupportedKindsAbort) {
    const std::string only =
        "only y-parameters, 1-port s-parameters or 2-port s-parameters are currently supported. Aborting data file "
        "read-in";
    const Read z = read(2, "! impedances\n# Hz Z RI\n1 1 0 0 0 0 0 1 0\n");
    EXPECT_EQ(z.messages, Messages{"Line 2: " + only});
    EXPECT_EQ(z.table.points.size(), 1u);
    const Read s3 = read(3, "# Hz S RI\n");
    EXPECT_EQ(s3.messages, Messages{"Line 1: " + only});
    const Read noOptions = read(1, "! first\n\n1 2 3\n# Hz Y RI\n");
    EXPECT_EQ(noOptions.messages,
              Messages{"Line 3: expected an option line beginning with '#'. Aborting data file read-in"});
}

TEST(DataFileRecords, TwoPortFileOrderAndFormats) {
    // File order 11, 21, 12, 22; kept row-major 11, 12, 21, 22.
    const Read r = read(2,
                        "# kHz Y RI\n"
                        "1 1e-3 0 10e-3 0.5e-3 0 0 1e-3 0 ! comment after the eight numbers\n"
                        "# MHz S MA ! a second option line is ignored\n"
                        "2 1e-3 0 10e-3 0 0 0 1e-3 0\n");
    ASSERT_TRUE(r.ok) << (r.messages.empty() ? "" : r.messages[0]);
    // The DC point comes first, followed by the two records.
    ASSERT_EQ(r.table.points.size(), 3u);
    const FreqPoint& p = r.table.points[1];
    EXPECT_EQ(p.frequency, 1e3);
    EXPECT_EQ(p.value(0), QComplex(1e-3, 0.0));
    EXPECT_EQ(p.value(1), QComplex(0.0, 0.0));
    // The second pair in the file is entry 21, which is kept at row 1 * 2 + column 0 = 2. Its
    // nonzero imaginary part sets it apart from entry 12 at index 1.
    EXPECT_EQ(p.value(2), QComplex(10e-3, 0.5e-3));
    EXPECT_EQ(p.value(3), QComplex(1e-3, 0.0));
    // The kHz of the first option line still applies; the ignored MHz would have given 2e6.
    EXPECT_EQ(r.table.points[2].frequency, 2e3);

    // S in file order 11, 21, 12, 22 = 0, 0.5, 0, 0 (port 1 drives port 2
    // only): D = R (1 + S11)(1 + S22) = 50, Y11 = Y22 = 1/50, Y21 = -2 S21 / D
    // = -0.02 and Y12 = 0 (read in the file's order, the two would trade places).
    const Read s = read(2, "# Hz S MA R 50\n10 0 0 0.5 0 0 0 0 0\n");
    ASSERT_TRUE(s.ok);
    const FreqPoint& q = s.table.points[1];
    EXPECT_NEAR(q.value(0).real(), 0.02, kTol);
    EXPECT_NEAR(q.value(1).real(), 0.0, kTol);
    EXPECT_NEAR(q.value(2).real(), -0.02, kTol);
    EXPECT_NEAR(q.value(3).real(), 0.02, kTol);

    // 20 dB at 90 degrees is 10j; magnitude 2 at 180 degrees is -2.
    const Read db = read(1, "# Hz Y DB\n5 20 90\n");
    // Pi has no exact double, so the cosine of 90 degrees may come out slightly off 0, and an
    // exact comparison could fail.
    EXPECT_NEAR(db.table.points[1].value(0).real(), 0.0, 1e-12);
    EXPECT_NEAR(db.table.points[1].value(0).imag(), 10.0, 1e-12);
    const Read ma = read(1, "# Hz Y MA\n5 2 180\n");
    EXPECT_NEAR(ma.table.points[1].value(0).real(), -2.0, 1e-12);
}

TEST(DataFileRecords, ManyPortRowsStartOnTheirOwnLines) {
    // 5 ports: a row of 10 numbers is 8 on one line and 2 on the next.
    std::string text = "# Hz Y RI\n! five ports\n";
    // The real part encodes the position as row * 10 + column, so a misplaced value shows at once.
    // The frequency stands in front of row 0 alone, which makes that first line nine numbers long.
    for (int row = 0; row < 5; ++row) {
        std::string first = row == 0 ? "100" : "";
        for (int c = 0; c < 4; ++c) first += " " + std::to_string(row * 10 + c) + " 0";
        text += first + "\n " + std::to_string(row * 10 + 4) + " 0.5\n";
    }
    const Read r = read(5, text);
    ASSERT_TRUE(r.ok) << (r.messages.empty() ? "" : r.messages[0]);
    ASSERT_EQ(r.table.points.size(), 2u);
    const FreqPoint& p = r.table.points[1];
    EXPECT_EQ(p.frequency, 100.0);
    EXPECT_EQ(p.value(0 * 5 + 3), QComplex(3.0, 0.0));
    // This pair comes from the continuation line, whose imaginary part of 0.5 marks the fifth
    // column.
    EXPECT_EQ(p.value(0 * 5 + 4), QComplex(4.0, 0.5));
    EXPECT_EQ(p.value(1 * 5 + 0), QComplex(10.0, 0.0));
    EXPECT_EQ(p.value(4 * 5 + 4), QComplex(44.0, 0.5));

    // 4 ports, a "!" line inside the record is read as its second row; the
    // last row is then a record of its own that the end of the file cuts.
    const std::string row = " 1 0 0 0 0 0 0 0";
    const Read c = read(4, "# Hz Y RI\n1" + row + "\n! 1 2 3 4 5 6 7\n" + row + "\n" + row + "\n" + row + "\n");
    EXPECT_EQ(c.messages, Messages{"Line 5: unexpected comment"});
}

TEST(DataFileRecords, MessagesNameTheirLines) {
    struct Case {
        const char* what;
        int ports;
        const char* text;
        Messages messages;
    };
    const Case cases[] = {
        {"short 2-port record", 2,
         "# Hz Y RI\n! one\n1 1 0 0 0 0 0 1 0\n2 1 0 0 0 0 0 1 0\n\n! two\n3 1 0 0 0 0 0\n",
         {"Line 7: expected 9, found 7"}},
        {"same frequency twice", 1, "# Hz Y RI\n1 1 0\n1 2 0\n", {"Line 3: frequency must be greater than previous value"}},
        {"DC record after data", 1, "# Hz Y RI\n1 1 0\n0 2 0\n", {"Line 3: frequency must be greater than previous value"}},
        {"two DC records", 1, "# Hz Y RI\n0 1 0\n0 2 0\n", {"Line 3: frequency must be greater than previous value"}},
        {"comment in place of a value", 1, "# Hz Y RI\n1 1 !x\n", {"Line 2: unexpected comment"}},
        {"S of a short", 1, "# Hz S RI\n1 -1 0\n",
         {"Line 2: s-parameter values not convertible to y-parameters. Current release cannot implement these "
          "s-parameter values"}},
        {"negative frequency", 1, "# Hz Y RI\n-1 1 0\n", {"Line 2: frequency must not be negative"}},
    };
    for (const Case& c : cases) {
        const Read r = read(c.ports, c.text);
        EXPECT_FALSE(r.ok) << c.what;
        // The whole list is compared, so a follow-up message for the same record would fail the
        // case as well.
        EXPECT_EQ(r.messages, c.messages) << c.what;
    }
}

TEST(DataFileRecords, DcRecordOfTheFile) {
    // Y at DC of -3 + 0.1j: |z| with the sign of the real axis it is near.
    const Read r = read(1, "# Hz Y RI\n0 -3 0.1\n10 1 0\n");
    ASSERT_TRUE(r.ok);
    // This flag makes extractDc keep point 0 instead of deriving it from the data points.
    EXPECT_TRUE(r.table.dcFromFile);
    EXPECT_NEAR(r.table.points[0].value(0).real(), -std::hypot(3.0, 0.1), kTol);
    EXPECT_EQ(r.table.points[0].value(0).imag(), 0.0);
    // The DC record fills the existing point 0 and does not add one, so the record at 10 Hz is
    // point 1.
    EXPECT_EQ(r.table.points.size(), 2u);
}

TEST(DataFileRecords, TooManyErrorsStopsTheReading) {
    std::string text = "# Hz Y RI\n";
    for (int k = 0; k < 13; ++k) text += std::to_string(k + 1) + " 1\n";  // each short by one word
    const Read r = read(1, text);
    ASSERT_EQ(r.messages.size(), 12u);
    EXPECT_EQ(r.messages[10], "Line 12: expected 3, found 2");
    EXPECT_EQ(r.messages[11], "Too many errors found. Readin of data aborted");
}

TEST(DataFileRecords, NumbersIgnoreTheProcessLocale) {
    const char* const names[] = {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "fr_FR.UTF-8", "fr_FR.utf8", "fr_FR"};
    // Copied into a string because later setlocale calls may overwrite the text behind the
    // returned pointer.
    const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
    const char* found = nullptr;
    for (const char* n : names)
        if (std::setlocale(LC_NUMERIC, n)) {
            found = n;
            break;
        }
    // Skipping here needs no restore, since a failed setlocale leaves the locale unchanged.
    if (!found) GTEST_SKIP() << "no locale with a decimal comma is installed";
    // Measured while the locale is active. If strtod did not take the comma, the rest of the test
    // would prove nothing.
    const bool comma = std::strtod("1,5", nullptr) == 1.5;
    // Fractions appear in the option line, the frequencies and the values, so each of these number
    // readings is tried under the comma locale.
    const Read r = read(1, "# Hz Y RI R 62.5\n1.5 0.25 -1e-3\n\n2.5 0.5 0\n");
    // Restored before the checks, because a failing ASSERT leaves the test at once and would pass
    // the comma locale on to later tests in the process.
    std::setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_TRUE(comma) << found << " reads a decimal comma";
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.table.referenceResistance, 62.5);
    EXPECT_EQ(r.table.points[1].frequency, 1.5);
    EXPECT_EQ(r.table.points[1].value(0), QComplex(0.25, -1e-3));
    EXPECT_EQ(r.table.points[2].frequency, 2.5);
}

TEST(DataFile, OpensOnlyRegularFiles) {
    const std::filesystem::path dir = std::filesystem::path(testing::TempDir()) / "quennet-reader";
    // A directory left by an earlier run is no error here.
    std::filesystem::create_directories(dir);
    const std::string file = (dir / "one.y1p").string();
    // The temporary stream is destroyed at the end of this statement, so the text is flushed and
    // closed before the reader opens the file.
    std::ofstream(file) << "# Hz Y RI\n1 2 0\n";
    FreqTable ok(file, 1, DcExtend);
    Messages messages;
    EXPECT_TRUE(quennet_ReadDataFile(ok, messages));
    ASSERT_EQ(ok.points.size(), 2u);
    EXPECT_EQ(ok.points[1].value(0), QComplex(2.0, 0.0));

    // The directory itself is the second path: on Linux, opening a directory for reading can
    // succeed, so a successful open alone does not prove there is a file to read.
    for (const std::string& path : {(dir / "absent.y1p").string(), dir.string()}) {
        FreqTable t(path, 1, DcExtend);
        messages.clear();
        EXPECT_FALSE(quennet_ReadDataFile(t, messages));
        EXPECT_EQ(messages, Messages{"Cannot open data file " + path});
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
