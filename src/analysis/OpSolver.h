// The DC operating-point solver: plain Newton followed by the fall-back
// strategies of option dcopSequence (GMIN, JUNCGMIN, SOURCE, PTA), and the
// source factors that sources follow.
#pragma once

#include "Ckt/CktMode.h"
#include "Ckt/SourceRamp.h"  // num_GetSourceRamp, used by the strategies
#include "analysis/Newton.h"

struct CktCircuit;

// The operating point of a new analysis (junction initialisation).
int num_FirstOperatingPoint(CktCircuit* ckt, int analysisMode, int iterationLimit);
// The operating point of a further sweep point (predictor initialisation).
int num_SweepOperatingPoint(CktCircuit* ckt, int analysisMode, int iterationLimit, bool extraIteration, double time);
int num_OperatingPointLoop(CktCircuit* ckt, int analysisMode, int iterationLimit, bool notice, bool junction,
                           bool extraIteration, double time);
int num_DcOperatingPoint(CktCircuit* ckt, int analysisMode, int iterationLimit, int initialisation,
                         bool extraIteration);

// False when PTA is named anywhere but last.
bool num_ParseDcopSequence(const char* text);
// True when at least two latch-capable MOS instances exist.
bool num_CountLatchCandidates(CktCircuit* ckt);
// Adds the "Singular matrix" error naming the node of the singular row.
void num_SingularMatrixMessage(CktCircuit* ckt);

int num_JuncGminStepping(CktCircuit* ckt, NewtonMode& mode, int iterationLimit);
int num_DiagGminStepping(CktCircuit* ckt, NewtonMode& mode, int iterationLimit);
int num_SourceStepping(CktCircuit* ckt, NewtonMode& mode, int iterationLimit);
// The pseudo-transient strategy: a source ramp with shunts, then a DC solve.
int num_PseudoTransient(CktCircuit* ckt, NewtonMode& mode, int iterationLimit);

// One GMIN-stepping method.
class GminStep {
public:
    virtual ~GminStep() = default;
    virtual void apply(double gmin, NewtonLimits& limits) = 0;
    virtual void attach(CktCircuit* ckt) = 0;
    virtual bool isApplicable(const NewtonMode&, const NewtonLimits&) { return true; }
    virtual const char* title() const = 0;
    virtual void recordSteps(int iterations) = 0;
};

// Raises the junction gmin of the devices (circuit gmin and option mosGmin).
class JuncGminStep : public GminStep {
public:
    void apply(double gmin, NewtonLimits& limits) override;
    void attach(CktCircuit* ckt) override;
    const char* title() const override { return "DC Op. Point - JUNC GMIN"; }
    void recordSteps(int iterations) override;

private:
    CktCircuit* ckt_ = nullptr;
    double savedGmin_ = 0.0;
    double savedMosGmin_ = 0.0;
};

// Adds the gmin to every diagonal element at factorisation.
class DiagGminStep : public GminStep {
public:
    void apply(double gmin, NewtonLimits& limits) override;
    void attach(CktCircuit* ckt) override { ckt_ = ckt; }
    const char* title() const override { return "DC Op. Point - DIAG GMIN"; }
    void recordSteps(int iterations) override;

private:
    CktCircuit* ckt_ = nullptr;
};

int num_GminStepping(CktCircuit* ckt, NewtonMode& mode, int iterationLimit, GminStep& method);
