// What the job runner tells an analysis's run operation about the run step.
#pragma once

#include "platform/brismol/JString.h"

struct JobRunState {
    // Label of the current step of a multi-step run; empty for a single run.
    JString stepLabel;
    // False when a paused run resumes: the analysis continues where it stopped.
    bool newStep = true;
};
