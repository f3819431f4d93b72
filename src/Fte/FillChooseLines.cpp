// The front end's analysis dialog: the analysis and option lines of a
// schematic, read as a netlist reads them, back into the analysis-settings
// record it fills its form from.
#include "Fte/FillChooseLines.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "Fte/AnalysisRange.h"
#include "Ri/NetlistDeck.h"
#include "Ri/RiControlLines.h"
#include "output/FrontEndBlocks.h"
#include "output/FrontEndServices.h"
#include "platform/brismol/CopyData.h"

namespace {

bool optionLine(const std::string& line) {
    const size_t start = line.find_first_not_of(" \t\r\n");
    if (start == std::string::npos) return false;
    const size_t end = line.find_first_of(" \t\r\n(),=", start);
    const std::string word = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
    return strcasecmp(word.c_str(), ".opt") == 0 || strcasecmp(word.c_str(), ".option") == 0 ||
           strcasecmp(word.c_str(), ".options") == 0;
}

struct Analysis {
    FeAnalysisFlag flag;
    int selectionByte;
    int (*read)(AnalysisSettings&, CktCircuit*);
    FeSweepSettings AnalysisSettings::*steps;
};

const Analysis kAnalyses[] = {
    {FeFlagTran, 3, fte_ReadTranSettings, &AnalysisSettings::tranSteps},
    {FeFlagAc, 0, fte_ReadAcSettings, &AnalysisSettings::acSteps},
    {FeFlagDc, 1, fte_ReadDcSettings, &AnalysisSettings::dcSteps},
    {FeFlagNoise, 4, fte_ReadNoiseSettings, &AnalysisSettings::noiseSteps},
    {FeFlagTf, 5, fte_ReadTfSettings, &AnalysisSettings::tfSteps},
};

// Block 12: the record and its options, as simdata_AnswerFillChoose wrote them.
struct FillChooseDataOutput : CopyDataObject {
    std::vector<uint8_t> bytes;
    void writeBlock(ByteWriter& out) const override { out.raw(bytes.data(), bytes.size()); }
    int64_t getBlockBytes() const override { return int64_t(bytes.size()); }
};

// Block 11: int32 n, the seven selection bytes, n texts. Answered at once
// with block 12 while the front end waits for it.
struct FillChooseDataInput : CopyDataObject {
    bool readBlock(ByteReader& in, DataMessageTranceiver*) override {
        const int32_t n = in.count(4);
        AnalysisSelection selection;
        for (uint8_t& b : selection.bytes) b = in.byte();
        std::vector<std::string> lines;
        for (int32_t i = 0; i < n && in.ok(); ++i) lines.push_back(in.str());
        if (!in.done()) return false;
        FillChooseDataOutput reply;
        reply.bytes = simdata_AnswerFillChoose(lines, selection);
        simdata_SendCopyData(reply, BlockChooseDataOutput);
        return true;
    }
};

FillChooseDataInput fillChooseInput;

struct RegisterFillChoose {
    RegisterFillChoose() { sp_SetCopyDataReceiveObject(BlockChooseDataInput, &fillChooseInput); }
} registerFillChoose;

}  // namespace

int simdata_ParseFillChooseLines(AnalysisSettings& settings, const std::vector<std::string>& lines,
                                 const AnalysisSelection& selection) {
    std::vector<std::string> options;
    for (const std::string& line : lines) {
        if (optionLine(line)) {
            options.insert(options.begin(), line);
            continue;
        }
        // Each line on a circuit of its own: what it defines is all its jobs.
        NetlistDeck deck("", 100);
        ri_ApplyControlLines({line}, deck);
        CktCircuit* ckt = deck.circuit();
        settings.selected[FeFlagOp] = settings.found[FeFlagOp] = selection.bytes[2];
        for (const Analysis& a : kAnalyses) {
            if (settings.found[a.flag]) continue;
            if (a.read(settings, ckt) != 0) {
                settings.selected[a.flag] = 0;
                continue;
            }
            settings.found[a.flag] = 1;
            settings.selected[a.flag] = selection.bytes[a.selectionByte];
            if (fte_ReadSweepSettings(settings.*a.steps, ckt) == 0)
                settings.stepsFound[a.flag] = settings.stepsFoundCopy[a.flag] = 1;
        }
    }
    if (!options.empty()) {
        NetlistDeck deck("", 100);
        ri_ApplyControlLines(options, deck);
        fte_ReadOptionSettings(settings, deck.circuit());
    }
    return 0;
}

std::vector<uint8_t> simdata_AnswerFillChoose(const std::vector<std::string>& blockLines,
                                              const AnalysisSelection& selection) {
    // The block's lines are read into a list at its head, one by one: the
    // list holds them last first, and the first of each analysis there wins.
    std::vector<std::string> list(blockLines.rbegin(), blockLines.rend());
    AnalysisSettings settings;
    simdata_ParseFillChooseLines(settings, list, selection);
    return simdata_EncodeAnalysisSettings(settings);
}
