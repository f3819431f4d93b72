// One fuzz input through the line sources, the classifier, the dialect
// translation, subcircuit header and call parsing, parameter rewriting and
// the preprocessor. Shared by the libFuzzer target and the corpus replay
// test. Includes are refused (no file is opened), so a run depends only on
// its input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "netlist/LineClassifier.h"
#include "netlist/Preprocessor.h"
#include "netlist/Source.h"
#include "netlist/Subckt.h"

inline void netlist_FuzzOne(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    SourceOptions options;
    options.firstLineIsTitle = true;
    options.maxIncludeDepth = 0;
    StringListSource source({JString(text)}, "fuzz.cir", "/nonexistent", options);

    SubcktContext top;
    std::vector<std::unique_ptr<SubcktContext>> contexts;
    std::vector<JString> physical;
    NetlistLine line;
    int count = 0;
    while (source.next(line) && ++count < 100000) {
        physical.push_back(line.firstReadText);
        if (line.tokenId == TokSubckt) {
            if (auto header = SubcktHeader::parse(line)) {
                std::vector<JString> nodes(header->pins.size(), JString("n"));
                contexts.push_back(std::make_unique<SubcktContext>(top, JString("x1"), header, nodes));
                for (const SubcktParam& p : header->defaults) contexts.back()->bindParam(p.name, "x1." + p.name);
            }
        } else if (line.tokenId == TokX) {
            XLineParts parts;
            net_ParseXLine(line, parts);
        } else if (net_IsDeviceToken(line.tokenId) && !contexts.empty()) {
            const SubcktContext& ctx = *contexts.back();
            size_t offset = line.workingText.find(' ') < 0 ? line.workingText.length()
                                                           : static_cast<size_t>(line.workingText.find(' '));
            net_SubstituteParamText(line.workingText.substr(offset).c_str(), ctx, line.dialect, nullptr);
            ctx.mapNode(line.workingText.substr(0, offset).c_str());
        }
        (void)net_FormatLineMessage(line);
    }
    PreprocessOptions pre;
    pre.maxLoopIterations = 200;
    std::vector<JString> out;
    StringList errors;
    pre_PreprocessLines(physical, "fuzz.cir", pre, out, errors);
    pre_ClearGlobalVariables();
}
