#pragma once
// .SETSOA lines: safe-operating-area limits on circuit quantities.
//     .SETSOA [LABEL=text] [MODEL=name | INST=name] [ALLOWWILD] [ALLOWUNUSED]
//             [DEVICE=name] [DERATING=expression] [MEAN | RMS]
//             quantity=(minimum, maximum [, x-window]) ...
// A line inside a subcircuit belongs to each expansion: its names are the
// instance's, and the definition's pins name the nodes the instance wires
// to them.

struct CktCircuit;
struct RiLine;
class SubcktContext;

// Hands the line's definition to the circuit's checks; a line that names a
// model and an instance, or whose range does not read, is an error of the
// line and adds nothing.
void ri_ReadSetSoaControl(RiLine& line, const SubcktContext& context, CktCircuit* circuit);
