// Network data file reader.
//
// A record needs 2N^2 + 1 numbers. Up to 2 ports a record is one line; from
// 3 ports on, each of the N rows starts a line of its own and a line holds
// at most 8 numbers, so the reader takes from each line exactly as many
// words as the record still expects there and never reads past them (a
// comment after the last number of a line is harmless).
//
// Numbers are read in the "C" locale whatever the process locale is, so a
// file reads the same under a locale with a decimal comma.
#include "DataFileReader.h"

#include <fcntl.h>
#include <locale.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <numbers>

namespace {

// Checked after a whole record: once more than 10 messages were added, one closing message follows
// and the read ends.
constexpr size_t kMaxMessages = 10;
constexpr int64_t kNumbersPerLine = 8;

double toNumber(const std::string& word) {
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return strtod_l(word.c_str(), nullptr, cLocale);
}

// '\r' is a delimiter so that a CR LF line end leaves nothing on the last word. LineSource has
// already cut the text at '\n'.
bool isDelimiter(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Up to `limit` words of a line (limit < 0: all of them).
void splitWords(std::string_view line, int64_t limit, std::vector<std::string>& out) {
    // Words are appended and `out` is not cleared: readRecordWords gathers one record over several
    // calls this way.
    size_t i = 0;
    int64_t taken = 0;
    while (i < line.size() && (limit < 0 || taken < limit)) {
        while (i < line.size() && isDelimiter(line[i])) ++i;
        if (i >= line.size()) break;
        const size_t start = i;
        while (i < line.size() && !isDelimiter(line[i])) ++i;
        out.emplace_back(line.substr(start, i - start));
        ++taken;
    }
}

// Non-blank lines with their line numbers (counting every line of the
// file), leading blanks and tabs removed.
class LineSource {
public:
    explicit LineSource(std::string_view text) : text_(text) {}
    bool next(std::string_view* line) {
        while (pos_ < text_.size()) {
            const size_t end = text_.find('\n', pos_);
            const size_t stop = end == std::string_view::npos ? text_.size() : end;
            // The line is a view into the caller's text, which must outlive it. A last line
            // without '\n' is returned like the others.
            std::string_view l = text_.substr(pos_, stop - pos_);
            pos_ = end == std::string_view::npos ? text_.size() : end + 1;
            ++number_;
            size_t lead = 0;
            while (lead < l.size() && (l[lead] == ' ' || l[lead] == '\t')) ++lead;
            l.remove_prefix(lead);
            bool blank = true;
            for (char c : l)
                if (!isDelimiter(c)) {
                    blank = false;
                    break;
                }
            // A returned line thus has at least one character, so run can test line[0] without a
            // check.
            if (blank) continue;
            *line = l;
            return true;
        }
        return false;
    }
    long long number() const { return number_; }

private:
    std::string_view text_;
    size_t pos_ = 0;
    long long number_ = 0;
};

bool equalsNoCase(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

std::string lineText(long long n) { return "Line " + std::to_string(n) + ": "; }

// Reads the words by position: unit, parameter kind, number format, then R and its value. A word
// it does not know leaves that setting as it was, which in a new table is GHz, S, MA and 50.
void readOptionLine(FreqTable& t, std::string_view line) {
    std::vector<std::string> words;
    splitWords(line, -1, words);
    size_t next = 1;
    std::string unit;
    // "# GHz S" has the unit in words[1] and goes on at index 2; "#GHz S" has it behind the sign
    // in words[0] and goes on at index 1.
    if (!words.empty() && words[0] == "#") {
        unit = words.size() > 1 ? words[1] : std::string();
        next = 2;
    } else if (!words.empty()) {
        unit = words[0].substr(1);
    }
    // Past the end this gives an empty word, which matches no keyword, so a short option line
    // keeps the remaining settings.
    auto word = [&](size_t k) { return k < words.size() ? words[k] : std::string(); };
    if (equalsNoCase(unit, "ghz"))
        t.unitFactor = 1e9;
    else if (equalsNoCase(unit, "mhz"))
        t.unitFactor = 1e6;
    else if (equalsNoCase(unit, "khz"))
        t.unitFactor = 1e3;
    else if (equalsNoCase(unit, "hz"))
        t.unitFactor = 1.0;
    const std::string type = word(next++);
    if (equalsNoCase(type, "S"))
        t.paramType = ParamS;
    else if (equalsNoCase(type, "Y"))
        t.paramType = ParamY;
    else if (equalsNoCase(type, "Z"))
        t.paramType = ParamZ;
    else if (equalsNoCase(type, "H"))
        t.paramType = ParamH;
    else if (equalsNoCase(type, "G"))
        t.paramType = ParamG;
    const std::string format = word(next++);
    if (equalsNoCase(format, "DB"))
        t.numberFormat = FormatDB;
    else if (equalsNoCase(format, "MA"))
        t.numberFormat = FormatMA;
    else if (equalsNoCase(format, "RI"))
        t.numberFormat = FormatRI;
    // In "# GHz S MA R 50" next is 4 here, so word(4) is R and word(5) gives 50.
    if (equalsNoCase(word(next), "R")) t.referenceResistance = toNumber(word(next + 1));
}

QComplex toValue(const FreqTable& t, double a, double b) {
    if (t.numberFormat == FormatRI) return QComplex(a, b);
    const double theta = b / 180.0 * std::numbers::pi;
    // 20 in FormatDB gives a magnitude of 10; 2 at 90 degrees in FormatMA gives about (0, 2).
    const double m = t.numberFormat == FormatDB ? std::pow(10.0, a / 20.0) : a;
    return QComplex(m * std::cos(theta), m * std::sin(theta));
}

// The words of one data record, starting at `first`. False when the end of
// the file cut a multi-line record short.
bool readRecordWords(const FreqTable& t, LineSource& lines, std::string_view first, std::vector<std::string>& words) {
    const int64_t n = t.ports;
    if (n <= 2) {
        splitWords(first, 2 * n * n + 1, words);
        return true;
    }
    std::string_view line = first;
    bool firstLine = true;
    for (int64_t row = 0; row < n; ++row) {
        for (int64_t left = 2 * n; left > 0;) {
            const int64_t take = left < kNumbersPerLine ? left : kNumbersPerLine;
            if (!firstLine && !lines.next(&line)) return false;
            // A short line is not topped up from the next one; the lack shows as a low word count
            // in dataRecord.
            splitWords(line, take + (firstLine ? 1 : 0), words);
            firstLine = false;
            left -= take;
        }
    }
    return true;
}

struct Reader {
    FreqTable& t;
    std::vector<std::string>& messages;
    // Counts this read's messages alone, because `messages` may hold earlier ones. The limit and
    // the result depend on it.
    size_t added = 0;

    void add(std::string text) {
        messages.push_back(std::move(text));
        ++added;
    }

    // Checks, scales, orders and converts one record, then stores it. Too few words, a negative
    // frequency or a second DC record store nothing; a stray comment, a failed conversion or a
    // frequency out of order gives a message but does not by itself keep the point out.
    void dataRecord(const std::vector<std::string>& words, long long line) {
        const int64_t n = t.ports;
        const int64_t expected = 2 * n * n + 1;
        if (int64_t(words.size()) < expected) {
            add(lineText(line) + "expected " + std::to_string(expected) + ", found " + std::to_string(words.size()));
            return;
        }
        FreqPoint p;
        p.frequency = toNumber(words[0]) * t.unitFactor;
        p.values.assign(size_t(n * n), QComplex());
        for (int64_t k = 0; k < n * n; ++k) {
            const std::string& a = words[size_t(1 + 2 * k)];
            const std::string& b = words[size_t(2 + 2 * k)];
            // A comment stands where a number is due. The values from here on stay 0 from the
            // assign above.
            if (a[0] == '!' || b[0] == '!') {
                add(lineText(line) + "unexpected comment");
                break;
            }
            p.values[size_t(k)] = toValue(t, toNumber(a), toNumber(b));
        }
        // The file's order for 2 ports is 11, 21, 12, 22.
        if (n == 2) std::swap(p.values[1], p.values[2]);
        // Has to follow the swap, since convertSToY takes values[1] as s12 and values[2] as s21.
        if (t.paramType == ParamS && !FreqPoint::convertSToY(p, t.referenceResistance))
            add(lineText(line) +
                "s-parameter values not convertible to y-parameters. Current release cannot implement these "
                "s-parameter values");
        if (p.frequency < 0.0) {
            add(lineText(line) + "frequency must not be negative");
            return;
        }
        // points[0] is the DC point, so there is a previous record to compare with only from size
        // 2 on. Equal frequencies count as an error too, as valueAt divides by the difference of
        // two neighbours.
        if (t.points.size() > 1 && !(t.points.back().frequency < p.frequency))
            add(lineText(line) + "frequency must be greater than previous value");
        if (p.frequency != 0.0) {
            t.points.push_back(std::move(p));
        } else if (t.dcFromFile) {
            add(lineText(line) + "frequency must be greater than previous value");
        } else {
            // A record at 0 fills the existing point 0 and adds none; the flag makes extractDc
            // leave it alone.
            t.dcFromFile = true;
            t.points[0].values = std::move(p.values);
            FreqPoint::makeDcReal(t.points[0]);
        }
    }

    void run(std::string_view text) {
        LineSource lines(text);
        bool haveOptions = false;
        std::string_view line;
        std::vector<std::string> words;
        while (lines.next(&line)) {
            if (line[0] == '!') continue;
            if (line[0] == '#') {
                if (haveOptions) continue;
                readOptionLine(t, line);
                haveOptions = true;
                const bool supported = t.paramType == ParamY || (t.paramType == ParamS && (t.ports == 1 || t.ports == 2));
                if (!supported) {
                    add(lineText(lines.number()) +
                        "only y-parameters, 1-port s-parameters or 2-port s-parameters are currently supported. "
                        "Aborting data file read-in");
                    return;
                }
                continue;
            }
            if (!haveOptions) {
                add(lineText(lines.number()) +
                    "expected an option line beginning with '#'. Aborting data file read-in");
                return;
            }
            words.clear();
            if (!readRecordWords(t, lines, line, words)) return;
            // After a multi-line record number() is that of its last line, and messages name that
            // one.
            dataRecord(words, lines.number());
            if (added > kMaxMessages) {
                add("Too many errors found. Readin of data aborted");
                return;
            }
        }
    }
};

}  // namespace

bool quennet_ReadDataText(FreqTable& table, std::string_view text, std::vector<std::string>& messages) {
    table.resetPoints();
    if (table.ports < 1) return true;
    Reader r{table, messages};
    r.run(text);
    return r.added == 0;
}

bool quennet_ReadDataFile(FreqTable& table, std::vector<std::string>& messages) {
    // Only a regular file is read; opening never waits on a FIFO or a device.
    const int fd = open(table.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    // fstat asks about the open descriptor, so the type checked is that of the very file read
    // below. On failure the table is left as it was.
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0) close(fd);
        messages.push_back("Cannot open data file " + table.path);
        return false;
    }
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got > 0) {
            text.append(buffer, size_t(got));
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    close(fd);
    return quennet_ReadDataText(table, text, messages);
}
