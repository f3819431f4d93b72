// `.PRINT` results: the block a front end receives, and the reports a local
// run appends to its list file by name (run control has flushed its own
// handle first and writes on at the end of the file after).
#include "output/ResultsPrintout.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "platform/brismol/BoxPrint.h"
#include "platform/gorlith/VecReports.h"

namespace {

// Turns one finished record either into a byte block for another process or into text appended to
// a list file. The deliver method picks the path: the block is sized first, filled through a
// moving cursor and handed to the installed sender, while a local print goes to the report for the
// record's kind. Each report opens the file itself, reads its values from the vector group named
// in the header, and closes the file before returning. The sender pointer is the only state kept
// between calls, so it must be installed before a record is delivered remotely.
bool (*g_sender)(int, const std::vector<char>&) = nullptr;

// Writes the low byte first whatever the host's byte order, so 22 goes out as 16 00 00 00 in hex.
// The shifts work on the unsigned copy, which keeps negative values well defined.
void put32(char*& cursor, int32_t v) {
    const uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) *cursor++ = static_cast<char>((u >> (8 * i)) & 0xff);
}

void putReal(char*& cursor, double v) {
    uint64_t u;
    std::memcpy(&u, &v, sizeof u);
    for (int i = 0; i < 8; ++i) *cursor++ = static_cast<char>((u >> (8 * i)) & 0xff);
}

// Null means no list file was named or it could not be opened, and callers return at once.
// Otherwise the caller owns the handle and must close it.
FILE* openList(const PrintSimulationResults& r) {
    return r.listFile.empty() ? nullptr : std::fopen(r.listFile.c_str(), "a");
}

std::string groupOf(const PrintSimulationResults& r) { return r.header.groupName.c_str(); }

// The step as the definition text carries it: enough digits to read back the same value.
std::string stepText(double step) {
    char text[40];
    // For example, 0.1 becomes 0.10000000000000001. The longest result of this format is 24
    // characters, so the buffer never truncates it.
    std::snprintf(text, sizeof text, "%.17g", step);
    return text;
}

}  // namespace

size_t PrintSimulationResults::getBlockBytes() const {
    // The 53 is seven 32-bit numbers, one flag byte and the 8-byte step, 37 together, plus 4
    // beyond the characters of each of the four texts. An item whose texts have 5, 2 and 5
    // characters adds 24. A field added to writeBlock must be counted here too, as deliver
    // allocates exactly this much.
    size_t bytes = 53 + header.groupName.length() + listFile.length() + analysisCard.length() + spare.length();
    for (const PrintItem& i : items) bytes += 12 + i.expression.length() + i.analysisName.length() + i.label.length();
    return bytes;
}

void PrintSimulationResults::writeBlock(char*& cursor) const {
    put32(cursor, kind);
    put32(cursor, header.outputCode);
    header.groupName.writeBlock(cursor);
    put32(cursor, header.parameterCount);
    listFile.writeBlock(cursor);
    analysisCard.writeBlock(cursor);
    spare.writeBlock(cursor);
    *cursor++ = interpolate ? 1 : 0;
    put32(cursor, points);
    put32(cursor, width);
    put32(cursor, digits);
    putReal(cursor, step);
    // The count goes ahead of the items because nothing marks their end.
    put32(cursor, static_cast<int32_t>(items.size()));
    for (const PrintItem& i : items) {
        i.expression.writeBlock(cursor);
        i.analysisName.writeBlock(cursor);
        i.label.writeBlock(cursor);
    }
}

void PrintSimulationResults::deliver(bool printLocally) const {
    if (kind == PrintNothing) return;
    if (!printLocally) {
        if (!g_sender) return;
        std::vector<char> block(getBlockBytes());
        // The cursor is a separate variable because writeBlock moves it, while the sender gets the
        // whole block from its start.
        char* cursor = block.data();
        writeBlock(cursor);
        g_sender(kPrintResultsBlockId, block);
        return;
    }
    switch (kind) {
    case PrintTabulated: simdata_PrintTabulatedVectors(*this); break;
    case PrintPoleZero: simdata_PrintPoleZeroResults(*this); break;
    case PrintSensitivity: simdata_PrintSensitivityResults(*this); break;
    default: break;
    }
}

// A later call replaces the earlier sender. With null, a remote deliver returns before it builds a
// block.
void simdata_SetPrintResultsSender(bool (*send)(int, const std::vector<char>&)) { g_sender = send; }

void simdata_PrintTabulatedVectors(const PrintSimulationResults& r) {
    FILE* file = openList(r);
    if (!file) return;
    std::fputs("\f\n", file);
    const std::string card = std::string("Analysis card: \"") + r.analysisCard.c_str() + "\"";
    // The box grows with a long card line: 100 characters give 107, and anything up to 73 stays at
    // 80. The record's own width applies only to the table below.
    const int width = std::max<int>(80, int(card.size()) + 7);
    sp_PrintBoxEdge(file, width);
    sp_PrintSides(file, width);
    sp_PrintLineCentred(file, "Tabulated Vectors", width);
    sp_PrintSides(file, width);
    sp_PrintLineCentred(file, card.c_str(), width);
    sp_PrintSides(file, width);
    sp_PrintBoxEdge(file, width);

    // The $$data vectors are defined between this push and the pop below, so every path out of the
    // loop must still reach the pop.
    vec_PushContext();
    std::string vectors;
    std::vector<std::string> labels;
    int k = 0;
    for (const PrintItem& item : r.items) {
        const std::string name = "$$data" + std::to_string(k);
        const std::string definition =
            r.interpolate ? name + "=Interp(" + item.expression.c_str() + "," + stepText(r.step) + ",-1,[0,1])"
                          : name + "=" + item.expression.c_str();
        VecValue value;
        if (!vec_Evaluate(value, definition, groupOf(r))) {
            std::fprintf(file, "Cannot evaluate %s\n", item.expression.c_str());
            // The index does not advance on a failure, so names and labels stay paired. If the
            // second of three items fails, the third becomes $$data1 and its label is the second
            // in the list.
            continue;
        }
        if (!vectors.empty()) vectors += ' ';
        vectors += name;
        labels.push_back(item.label.c_str());
        ++k;
    }
    if (k > 0) {
        VecPrintOptions options;
        options.digits = r.digits;
        vec_OutputVectors(vectors, labels, options, file, r.width);
    }
    vec_PopContext();
    std::fclose(file);
}

void simdata_PrintPoleZeroResults(const PrintSimulationResults& r) {
    FILE* file = openList(r);
    if (!file) return;
    const std::string group = groupOf(r);
    std::vector<std::string> poles, zeros;
    for (const std::string& name : vec_GetVectorsInGroup(group)) {
        const size_t hash = name.find('#');
        // Both a head and something after the # are needed: "pole#1" qualifies, "pole" and "pole#"
        // do not.
        if (hash == std::string::npos || hash + 1 >= name.size()) continue;
        const std::string head = name.substr(0, hash);
        if (strcasecmp(head.c_str(), "pole") == 0)
            poles.push_back(name);
        else if (strcasecmp(head.c_str(), "zero") == 0)
            zeros.push_back(name);
    }
    std::fputs("\f\n", file);
    sp_PrintBoxedText(file, "Pole-Zero Analysis", r.width > 0 ? r.width : 80);
    if (poles.empty() && zeros.empty()) {
        std::fputs("\nNo poles nor zeros have been found\n", file);
    } else {
        const auto byText = [](const std::string& a, const std::string& b) {
            // The order is that of text, not of numbers: "pole#10" comes before "pole#2".
            return strcasecmp(a.c_str(), b.c_str()) < 0;
        };
        const auto list = [&](std::vector<std::string>& names, const char* title) {
            if (names.empty()) return;
            std::sort(names.begin(), names.end(), byText);
            std::fputs(title, file);
            for (const std::string& n : names) {
                std::string value;
                if (vec_EvaluateText(value, n, group))
                    std::fprintf(file, "%s = %s\n", n.c_str(), value.c_str());
                else
                    std::fprintf(file, "Cannot evaluate %s\n", n.c_str());
            }
        };
        list(poles, "\nPoles:\n");
        list(zeros, "\nZeros:\n");
    }
    std::fclose(file);
}

void simdata_PrintSensitivityResults(const PrintSimulationResults& r) {
    FILE* file = openList(r);
    if (!file) return;
    std::fputs("\f\n", file);
    sp_PrintBoxedText(file, "Sensitivity Analysis", r.width > 0 ? r.width : 80);
    // The ground node's entry says nothing; it is left out of the listing,
    // and stays in the group: a printout never changes the results.
    vec_DisplayVectorsGroup(groupOf(r), file, {"gnd", "v(gnd)"});
    std::fclose(file);
}
