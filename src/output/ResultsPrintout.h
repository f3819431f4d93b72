// The printout of an analysis's `.PRINT` results: the record run control
// fills when an output is finished, its copy-data block for a front end, and
// the three reports written into the list file of a run with in-process
// data (tabulated vectors, pole-zero, sensitivity).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/brismol/JString.h"

struct PrintHeader {
    JString analysisName, description, groupName;
    int32_t parameterCount = 0;
    int32_t outputCode = 0;  // 1 OP, 2 DC, 3 AC, 4 TRAN, 5 NOISE, 6 PZ, 7 SENS, 8 TF
    const void* parameterTable = nullptr;
};

enum PrintKind : int32_t { PrintTabulated = 0, PrintPoleZero = 1, PrintSensitivity = 2, PrintNothing = 3 };

struct PrintItem {
    JString expression, analysisName, label;
};

// Copy-data id of the block.
constexpr int kPrintResultsBlockId = 22;

class PrintSimulationResults {
public:
    int32_t kind = PrintNothing;
    PrintHeader header;
    JString listFile, analysisCard, spare;
    bool interpolate = false;
    int32_t points = 50;
    int32_t width = 80;
    int32_t digits = 13;
    double step = 0.0;
    std::vector<PrintItem> items;

    // Bytes of the block: 53, the four texts and 12 plus the texts of each item.
    size_t getBlockBytes() const;
    // Writes exactly getBlockBytes() bytes at the cursor and moves it on.
    void writeBlock(char*& cursor) const;
    // Kind 3 does nothing. Printed locally into the list file, or sent to the
    // front end as block 22 through the installed sender (nothing without one).
    void deliver(bool printLocally) const;
};

// How block 22 reaches the front end (installed by run control; null: nothing is sent).
void simdata_SetPrintResultsSender(bool (*send)(int id, const std::vector<char>& block));

// The local reports, each appended to the record's list file. Nothing is
// written when the file cannot be opened.
void simdata_PrintTabulatedVectors(const PrintSimulationResults& results);
void simdata_PrintPoleZeroResults(const PrintSimulationResults& results);
void simdata_PrintSensitivityResults(const PrintSimulationResults& results);
