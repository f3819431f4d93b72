// The Monte Carlo parameter log. The job runner opens it before the first
// step of a Monte Carlo or case run, hands it every step and closes it at the
// end; each analysis builds its own circuit and so writes its own header.
//
// Layout of a block, d = numdgt - 2 and N the name width: a name column of
// N + 1 (name, "." fill, blank), a nominal column of d + 2, then per run a
// value column of d + 2 and a deviation column of d + 6. A number is written
// in at most d + 1 characters, so the columns line up whatever the values.
#include "monitor/ParamLog.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktErrors.h"
#include "Ckt/CktModels.h"
#include "Ckt/CktOptions.h"
#include "Ckt/CktParams.h"
#include "Ckt/DevDefs.h"
#include "analysis/OutputServices.h"
#include "expr/ParseTree.h"
#include "platform/brismol/BoxPrint.h"
#include "platform/brismol/EngNumbers.h"
#include "platform/brismol/Timer.h"

int ParamLog::typeIndex = CktLocalData::allocateTypeIndex();

ParamLog::~ParamLog() {
    if (file) std::fclose(file);
}

namespace {

constexpr int kMinNameWidth = 8;
constexpr int kMaxNameWidth = 30;

const char* logFileName(CktCircuit* ckt) {
    const char* name = ckt->options ? ckt->options->mcLogFile : nullptr;
    return name ? name : "";
}

int digits(CktCircuit* ckt) { return ckt->options ? ckt->options->numdgt : 13; }
int lineWidth(CktCircuit* ckt) { return ckt->options ? ckt->options->width : 80; }

void fail(CktCircuit* ckt, const JString& name) {
    ckt_AddErrorAndGoOn(ckt, "Cannot open parameter log file '%s'", name.c_str());
}

std::string padded(std::string text, size_t width) {
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text;
}

// The value in engineering form in at most `width` characters: as many
// significant digits as fit.
std::string fitted(double value, int width, int flag1 = 0) {
    std::string text;
    for (int d = std::max(width, 1); d >= 1; --d) {
        text = sp_FormatEng(value, d, flag1, 0).c_str();
        if (static_cast<int>(text.size()) <= width) break;
    }
    return text;
}

// "keyword" or "keyword[index]"; empty without a descriptor.
std::string paramText(const ParamExpression& r) {
    IFparm* p = nullptr;
    if (!expr_FindParamDefinition(r, &p) || !p || !p->keyword) return "";
    std::string text = p->keyword;
    if (r.vectorIndex != -1) text += "[" + std::to_string(r.vectorIndex) + "]";
    return text;
}

std::string entryName(const ParamExpression& r) {
    if (r.instance) {
        const std::string instance = r.instance->name ? r.instance->name : "";
        if (r.model && r.paramId == ckt_GetValueParamId(r.model->typeIndex)) return instance;
        return instance + ":" + paramText(r);
    }
    if (!r.model || !r.model->firstInstance) return "";
    const GENinstance* only = r.model->firstInstance;
    if (only->next) return std::string(r.model->name ? r.model->name : "") + ":" + paramText(r);
    return std::string(only->name ? only->name : "") + ":" + paramText(r);
}

// Statistical parameters give the class a distribution function gives an
// otherwise constant expression.
void collect(CktCircuit* ckt, ParamExpressionList* list, std::vector<ParamLogEntry>& out) {
    if (!list) return;
    for (ParamExpression* r = list->head; r; r = r->next) {
        ExprMessages messages;
        INPparseTree* tree = r->tree(ckt, messages);
        if (!tree) continue;
        if (tree->cls == kClassNone) expr_ClassifyTree(tree, ckt, messages, false, false);
        if (tree->cls != kClassStatistical) continue;
        ParamLogEntry entry;
        entry.name = entryName(*r);
        entry.nominal = r->evaluate(ckt);
        entry.reference.copy(*r);
        out.push_back(std::move(entry));
    }
}

void setUpEntries(CktCircuit* ckt, ParamLog& log) {
    log.entries.clear();
    std::vector<ParamLogEntry> found;
    for (int type = 0; ckt->models && type < ckt->deviceTypeCount; ++type)
        for (GENmodel* m = ckt->models[type]; m; m = m->next) {
            collect(ckt, m->hostData ? m->hostData->expressions : nullptr, found);
            for (GENinstance* i = m->firstInstance; i; i = i->next)
                collect(ckt, ckt_InstanceExpressions(i->hostData), found);
        }
    // Newest first, as a list built at its head holds them; then by name.
    std::reverse(found.begin(), found.end());
    std::stable_sort(found.begin(), found.end(), [](const ParamLogEntry& a, const ParamLogEntry& b) {
        return a.name.compareNoCase(b.name.c_str()) < 0;
    });
    log.entries = std::move(found);

    int longest = 0;
    for (const ParamLogEntry& e : log.entries) longest = std::max(longest, static_cast<int>(e.name.length()));
    log.nameWidth = std::min(std::max(longest, kMinNameWidth) + 1, kMaxNameWidth);
    const int numdgt = digits(ckt);
    log.valuesPerLine = std::max((lineWidth(ckt) - numdgt - log.nameWidth - 1) / (2 * numdgt + 4), 1);
    for (ParamLogEntry& e : log.entries) {
        e.values.assign(static_cast<size_t>(log.valuesPerLine), 0.0);
        e.limit = log.valuesPerLine;
        e.count = 0;
    }
}

void writeHeader(CktCircuit* ckt, FILE* f) {
    const std::string title = std::string("Title: ") + ckt->titleText();
    const std::string date = std::string("Date: ") + sp_GetFormattedDate().c_str();
    const AnalysisLineRecord* line = ana_FindAnalysisLine(ckt);
    const std::string card = line ? std::string("Analysis card: \"") + line->analysisCard.c_str() + "\"" : "";
    const int longest = static_cast<int>(std::max({title.size(), date.size(), card.size()}));
    const int width = std::max(lineWidth(ckt), longest + 7);
    sp_PrintBoxEdge(f, width);
    sp_PrintSides(f, width);
    sp_PrintLineCentred(f, "Orvane parameter log file", width);
    sp_PrintSides(f, width);
    sp_PrintLineCentred(f, title.c_str(), width);
    sp_PrintLineCentred(f, date.c_str(), width);
    sp_PrintLineCentred(f, card.c_str(), width);
    sp_PrintBoxEdge(f, width);
    std::fputs("\n", f);
}

void writeRow(FILE* f, ParamLogEntry& e, int nameWidth, int d) {
    // A long name runs over several lines; the numbers follow its last piece.
    const std::string name = e.name.c_str();
    size_t at = 0;
    const size_t piece = static_cast<size_t>(nameWidth);
    while (name.size() - at > piece) {
        std::fprintf(f, "%s\n", name.substr(at, piece).c_str());
        at += piece;
    }
    std::fprintf(f, "%s ", sp_FormatName(name.substr(at).c_str(), nameWidth).c_str());
    std::fputs(padded(fitted(e.nominal, d + 1), static_cast<size_t>(d + 2)).c_str(), f);
    for (int i = 0; i < e.count; ++i) {
        const double v = e.values[static_cast<size_t>(i)];
        const double deviation = e.nominal != 0.0 ? (v - e.nominal) / e.nominal : 0.0;
        std::fputs(padded(fitted(v, d + 1), static_cast<size_t>(d + 2)).c_str(), f);
        std::fputs(padded("(" + fitted(deviation, d + 1, 1) + ")", static_cast<size_t>(d + 6)).c_str(), f);
    }
    std::fputs("\n", f);
    e.count = 0;
}

void writeBlock(FILE* f, ParamLog& log, int run, int d) {
    const int n = log.nameWidth;
    // The runs a block holds are those of its fullest row: a row that
    // buffers nothing (no instance or model to read) must not hide them.
    int k = 0;
    for (const ParamLogEntry& e : log.entries) k = std::max(k, e.count);
    const size_t column = static_cast<size_t>(2 * d + 8);
    std::string text = "\n" + std::string(static_cast<size_t>(n + d + 3), ' ');
    for (int r = run - k + 1; r <= run; ++r) text += padded("Run " + padded(std::to_string(r), 8), column);
    text += "\n" + padded(padded("Device", static_cast<size_t>(n + 1)) + "Nom.", static_cast<size_t>(n + d + 3));
    for (int i = 0; i < k; ++i) text += padded(padded("Value", static_cast<size_t>(d + 2)) + "(Dev.)", column);
    text += "\n";
    std::fputs(text.c_str(), f);
    for (ParamLogEntry& e : log.entries) writeRow(f, e, n, d);
    std::fputs("\n", f);
}

}  // namespace

ParamLog* plog_Get(CktCircuit* circuit) { return circuit ? ckt_GetLocalData<ParamLog>(circuit) : nullptr; }

void plog_Open(CktCircuit* circuit) {
    ParamLog* log = plog_Get(circuit);
    if (!log || log->opened) return;
    if (!log->file) {
        log->fileName = logFileName(circuit);
        // The first log of a run replaces the file, later ones append to it.
        AnalysisLineRecord* line = ana_FindAnalysisLine(circuit);
        if (!line || !line->paramLogCreated) {
            log->file = std::fopen(log->fileName.c_str(), "w");
            if (line) line->paramLogCreated = 1;
        } else {
            log->file = std::fopen(log->fileName.c_str(), "a");
            if (log->file) std::fputs("\f\n", log->file);
        }
    }
    if (log->file)
        writeHeader(circuit, log->file);
    else
        fail(circuit, log->fileName);
    log->opened = 1;
    setUpEntries(circuit, *log);
}

void plog_WriteRun(CktCircuit* circuit, bool last, int run, int seed) {
    ParamLog* log = plog_Get(circuit);
    if (!log) return;
    if (!log->file) {
        log->fileName = logFileName(circuit);
        log->file = std::fopen(log->fileName.c_str(), "a");
    }
    if (log->file) std::fprintf(log->file, "Run %d: Seed=%d\n", run, seed);

    bool full = false;
    for (ParamLogEntry& e : log->entries) {
        if (e.count < e.limit && (e.reference.instance || e.reference.model))
            e.values[static_cast<size_t>(e.count++)] = expr_ReadParamValue(e.reference, circuit);
        if (e.count >= e.limit) full = true;
    }
    if (!full && !last) return;

    if (!log->file) log->file = std::fopen(log->fileName.c_str(), "a");
    if (!log->file) {
        fail(circuit, log->fileName);
        // Values that could not be written are dropped: kept, they would be
        // shown later under the labels of later runs.
        for (ParamLogEntry& e : log->entries) e.count = 0;
        return;
    }
    writeBlock(log->file, *log, run, digits(circuit) - 2);
}

void plog_Close(CktCircuit* circuit) {
    ParamLog* log = circuit ? ckt_FindLocalData<ParamLog>(circuit) : nullptr;
    if (!log || !log->file) return;
    std::fclose(log->file);
    log->file = nullptr;
}

namespace {
// The job runner reaches the log through the analyses' monitoring table; the
// other members of the table are left as they are.
struct InstallParamLog {
    InstallParamLog() {
        AnalysisMonitorServices services = ana_GetMonitorServices();
        services.openParamLog = plog_Open;
        services.writeParamLogRun = plog_WriteRun;
        services.closeParamLog = plog_Close;
        ana_SetMonitorServices(services);
    }
} installParamLog;
}  // namespace
