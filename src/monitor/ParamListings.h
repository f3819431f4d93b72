// The device parameter and operating-point tables of the list file. Devices
// are columns and parameters rows; the columns are cut into blocks that fit
// the page width (option width), each value column numdgt characters wide.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <vector>

#include "Ckt/DevDefs.h"
#include "platform/brismol/JString.h"

struct CktCircuit;

// Parameter descriptors keyed by id: a parameter that many records set
// still gets one row.
class ParameterSet {
public:
    // False when the id is already there (the first descriptor stays).
    bool add(const IFparm& parm) { return rows_.emplace(parm.paramId, parm).second; }
    bool empty() const { return rows_.empty(); }
    size_t size() const { return rows_.size(); }
    // The descriptors by keyword, case ignored.
    std::vector<IFparm> sortedByKeyword() const;

private:
    std::map<int32_t, IFparm> rows_;
};

// The listing that option paramLog asks for ("none", "brief", "full", else
// the standard one) into the list file of the run; nothing with nomod.
void plog_WriteDeviceParameters(CktCircuit* circuit);
// The operating-point tables of every device type: the readable values a
// device computes (readable, not writable, real).
void plog_WriteOperatingPoints(CktCircuit* circuit, FILE* file);

// One table of the device type of `firstModel`: its models, or every
// instance of its models; with `onlyWithExpressions` only those that set a parameter by
// an expression.
enum class TableRecords { Models, Instances };
void plog_PrintTable(CktCircuit* circuit, FILE* file, GENmodel* firstModel, const ParameterSet& set,
                     TableRecords records, bool onlyWithExpressions);

// Takes the next piece of `cell` for a column `width` wide: at most width - 1
// characters, padded with blanks to the width, so a blank parts it from the
// next column. A non-empty cell always loses at least one character, however
// narrow the column: a row printer that loops until its cells are empty ends.
JString plog_TakeCellPiece(JString& cell, int width);
// A header row: cell 0 `firstWidth` wide, the others `width` each. A cell
// longer than its column goes on in the same column on the following lines.
void plog_PrintRow(FILE* file, std::vector<JString> cells, int firstWidth, int width);
