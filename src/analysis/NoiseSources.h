// Device noise sources: the functions a device's DEVnoise callback calls once
// per noise source, and the real-time noise that the same callbacks inject
// into a transient.
//
// In the small-signal noise analysis each source function returns the
// source's contribution to the output noise power density, weighted by the
// adjoint solution that the analysis left in rhs and irhs. While the
// real-time load pass runs (ana_RtnLoadPass) the same functions inject a
// random current between the two nodes instead and return 0 (thermal, shot)
// or 1 (power law).
#pragma once

#include <cstdint>

#include "Ckt/CktDeviceAbi.h"
#include "Ckt/DevDefs.h"

struct CktCircuit;
struct JOB;

// Electron charge and Boltzmann's constant, as every noise source uses them.
inline constexpr double kNoiseCharge = 1.6021918e-19;
inline constexpr double kNoiseBoltzmann = 1.3806226e-23;


// Stores `value` at `index` of the holder, growing it (zero-filled) as needed.
// False when the holder cannot grow.
bool ana_NoiseSetValue(Ndata* data, int index, double value);

// Thermal noise of a conductance between node1 and node2 at `temperature`
// (kelvin): g * 4kT * G.
double ana_NoiseThermalSource(CKTdeviceInterface* ckt, int node1, int node2, double temperature, double conductance,
                              GENinstance* instance);
// Shot noise of a current: g * 2q|I|.
double ana_NoiseShotSource(CKTdeviceInterface* ckt, int node1, int node2, double current, GENinstance* instance);
// Power-law source: coefficient * g * f^exponent.
double ana_NoisePowerLawSource(CKTdeviceInterface* ckt, int node1, int node2, double coefficient, double exponent,
                               GENinstance* instance);
// Kind 1 shot (value = current), 2 thermal (value = conductance, at the
// circuit temperature), 3 gain, 4 power law (value = coefficient); other kinds 0.
double ana_EvalNoiseSource(CKTdeviceInterface* ckt, int kind, int node1, int node2, double value, double exponent,
                           GENinstance* instance);
// The transfer from node1/node2 to the output, scaled by f^power.
void ana_EvalNoiseGain(CKTdeviceInterface* ckt, int node1, int node2, double power, double* re, double* im);
// A unit-gain real-time sample of the instance's noise source `index`
// (0 outside the instance's sources).
double ana_GetTransientNoise(CKTdeviceInterface* ckt, GENinstance* instance, int index, double exponent);

// Position of `name` in the type's noise source names (without regard to
// case); 0 when there is none.
int ana_FindNoiseSourceIndex(int typeIndex, const char* name);

// --- real-time noise, called by the engine --------------------------------

// Starts real-time noise for a transient job with rtnEnabled; 0, or 32 with
// "Invalid real-time noise definition".
int ana_RtnSetUp(CktCircuit* ckt, JOB* transientJob);
// Start, stop and sample step of a real-time noise run, and its mode
// (-1: the option rtnMode); for callers whose job record is their own.
int ana_RtnSetUpWith(CktCircuit* ckt, double start, double stop, double step, int mode, double tstop);
// After the device loads of every load; the first nonzero DEVnoise result, or 0.
int ana_RtnLoadPass(CktCircuit* ckt);
// At every accepted time point; 0.
int ana_RtnSampleStep(CktCircuit* ckt);
// Time of the next real-time noise sample (the transient keeps a breakpoint
// there), or -1 when real-time noise is not running.
double ana_RtnNextSampleTime(CktCircuit* ckt);
// Seeds the generator (option rtnSeed) and drops the kept Gaussian value.
void ana_RtnSetSeed(int seed);
// True while the real-time load pass calls the devices.
bool ana_RtnActive();
