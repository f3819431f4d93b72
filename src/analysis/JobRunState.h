// What the job runner tells an analysis's run operation about the run step.
#pragma once

#include "platform/brismol/JString.h"

struct JobRunState {
    // Label of the current step of a multi-step run; empty for a single run.
    JString stepLabel;
};
