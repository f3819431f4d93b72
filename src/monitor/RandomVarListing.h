#pragma once
// The random-variable table of a Monte Carlo or case run in the list file.

#include <cstdio>

struct CktCircuit;

// "\f\n", a box of the page width naming the columns, the table's lines
// and "\n"; nothing without a file or with an empty table.
void plog_WriteRandomVarTable(CktCircuit* circuit, FILE* file);
