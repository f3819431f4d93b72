// What the job runner tells an analysis's prepare and run operations about
// the run step.
#pragma once

#include "platform/brismol/JString.h"

class BiasPointStore;
class SweepController;

struct JobRunState {
    bool newStep = true;                  // false only when a paused run resumes
    bool multiStep = false;               // the run-level controller has more than one step
    bool keepsBiasPoint = false;          // the run-level swept quantity leaves the DC bias alone
    BiasPointStore* biasStore = nullptr;  // the previous step's bias point, for multi-step runs
    SweepController* runController = nullptr;
    // Label of the current step of a multi-step run; empty for a single run.
    JString stepLabel;
};
