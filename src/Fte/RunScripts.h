// The netlist's script lines and merits as run control uses them: user
// analyses (.EVA, .USER_ANALYSIS) replace the run's analyses, post-process
// scripts (.POST_PROCESS) run when an analysis output is finished.
#pragma once

#include <string>
#include <vector>

class MessageHandler;
class NetlistReader;
struct CktCircuit;

// Queues the user-analysis lines of the reader, in netlist order, as engine
// commands (a local run) or posts each to the front end as a script to run
// (block 29). True when the netlist has any: then the run's own analyses
// are not run.
bool fte_QueueUserAnalyses(const NetlistReader& reader, bool local, MessageHandler& mh);
// Runs each post-process line as "<text> /ne" through the command language;
// its messages go to the circuit's error list. A run whose results are the
// front end's sends the line to it instead and waits until it has run it.
void fte_RunPostProcessScripts(const NetlistReader& reader, CktCircuit* circuit, bool local);
// The .MERIT definitions of the current deck as "name=expression"; nothing
// without a deck.
void fte_GetMerits(std::vector<std::string>& out);
