// Live display of a running analysis: which vectors the front end shows, and
// the timer that limits how often their partly filled blocks are handed over.
// Options: `ProbeStartDelay` (seconds before the first regular update),
// `ProbeUpdatePeriod` (least seconds between updates), `ProbeFlushOnUpdate`
// (every update hands over every vector's block, not only the probed ones).
#pragma once

class AnalysisOutput;

struct ProbeTimer {
    int updateCount = 0;
    double startTime = 0.0;  // seconds, on the probe clock
    double startDelay = 0.0;
    double lastUpdateTime = 0.0;
    double updatePeriod = 0.0;
};

// The clock probing reads (the wall clock unless set; null sets it back).
void simdata_SetProbeClock(double (*clock)());
double simdata_ProbeSeconds();

// An update of the output's live display when it is due (or at once when
// forced), for an output with a reference vector; nothing otherwise.
void simdata_UpdateProbes(AnalysisOutput* output, bool force);
