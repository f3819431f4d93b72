// The front end's analysis dialog is filled from the analysis settings of
// the lines it sends (block 11), answered with the record (block 12).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "output/AnalysisSettings.h"

// Fills `settings` from the lines in list order (the reverse of their order
// in the block): each analysis line is applied to a scratch circuit and the
// readers run for the analyses not found yet, so the first line of each
// analysis in the list wins; the option lines go to one circuit at the end.
// The record keeps its defaults with no lines. 0.
int simdata_ParseFillChooseLines(AnalysisSettings& settings, const std::vector<std::string>& lines,
                                 const AnalysisSelection& selection);
// The reply to a fill request: the lines in the order of the block, the
// record filled from them as bytes of block 12.
std::vector<uint8_t> simdata_AnswerFillChoose(const std::vector<std::string>& blockLines,
                                              const AnalysisSelection& selection);
