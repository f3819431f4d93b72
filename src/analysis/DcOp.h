// The DC operating point analysis: its output and the operating-point
// report that other analyses print of the point they start from.
#pragma once

#include <cstdio>

struct CktCircuit;

// Product title at the head of a report written to a file of its own.
inline constexpr const char* kOpReportProductTitle = "Halvern";

// Opens the analysis output of the circuit's current job for an operating
// point; the job keeps the output. The open's code (0, or 32).
int ana_OpOpenOutput(CktCircuit* ckt);
// Writes the operating-point report of the circuit's present solution into
// the file of option opInfoFile (started afresh) or the run's list file.
// The code of the small-signal load that prepares the report (0 without a file).
int ana_OpWriteResultsFile(CktCircuit* ckt, const char* stepLabel);
// The report body into an open file; ownFile selects the layout with the
// product title, circuit title and date.
void ana_OpPrintReport(CktCircuit* ckt, FILE* file, const char* stepLabel, bool ownFile);
