// The Monte Carlo parameter log: a text file beside the list file that shows,
// for every device parameter drawn from a distribution, its nominal value
// and the value each run of a Monte Carlo or case run gave it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "Ckt/CktLocalData.h"
#include "Ckt/ParamExpression.h"
#include "platform/brismol/JString.h"

struct CktCircuit;

// One logged parameter.
struct ParamLogEntry {
    JString name;                // the "Device" column
    double nominal = 0.0;        // the value when the log was opened
    ParamExpression reference;   // the parameter's target (id, index, instance, model) only
    std::vector<double> values;  // runs buffered since the last block
    int count = 0;
    int limit = 8;
};

class ParamLog : public CktLocalData {
public:
    static constexpr const char* kClassName = "ParamLog";
    static int typeIndex;

    ParamLog() = default;
    ~ParamLog() override;

    uint8_t opened = 0;  // plog_Open has run for this circuit
    int valuesPerLine = 1;
    int nameWidth = 8;
    std::vector<ParamLogEntry> entries;  // sorted by name, case ignored
    FILE* file = nullptr;
    JString fileName;
};

// The circuit's log, made on first use.
ParamLog* plog_Get(CktCircuit* circuit);
// Opens the file named by option mcLogFile (the first log of a run replaces
// it, a later one appends after a page break), writes the header and
// collects the parameters to log. Does nothing once the log was opened.
void plog_Open(CktCircuit* circuit);
// Writes the run's line and buffers the run's values; a block is written
// when a line is full or `last` is set.
void plog_WriteRun(CktCircuit* circuit, bool last, int run, int seed);
// Closes the file. The log stays opened: plog_Open does nothing again.
void plog_Close(CktCircuit* circuit);
