#pragma once
// Parameter passes of Monte Carlo and case runs.

struct CktCircuit;
struct JOB;

// At the start of every job: in a Monte Carlo or case job applies the
// tolerances and registers the random variables (with their revisions);
// in every job evaluates the parameters at nominal values. 0 or 32.
int expr_BuildRandomVariableTable(CktCircuit* ckt);
// The job that runs cases: the current job when it does, else the sweep job.
JOB* expr_CaseSweepJob(CktCircuit* ckt);
// That job's "case" value.
double expr_CaseValue(CktCircuit* ckt);
