#pragma once
// .REVISE lines: each item is
//     <pattern> [ABS|REL|SHIFT] <value>
// where the pattern is matched against random-variable keys (a glob, or a
// regular expression with option reviseRegexp), the mode defaults to REL,
// and the value is a number, a parameter name or an expression in braces.
// One line may hold several items.

struct CktCircuit;
struct RiLine;

void ri_ApplyReviseControl(RiLine& line, CktCircuit* circuit);
