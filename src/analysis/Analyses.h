// The descriptors of the analyses that live in files of their own; the
// descriptor table of Jobs.cpp lists them in its fixed order.
#pragma once

#include "analysis/Jobs.h"

extern const AnalysisDescriptor ana_AcDescriptor;
extern const AnalysisDescriptor ana_DcDescriptor;
extern const AnalysisDescriptor ana_PzDescriptor;
extern const AnalysisDescriptor ana_SensDescriptor;
extern const AnalysisDescriptor ana_TfDescriptor;
extern const AnalysisDescriptor ana_NoiseDescriptor;
extern const AnalysisDescriptor ana_SweepDescriptor;
extern const AnalysisDescriptor ana_TranDescriptor;
