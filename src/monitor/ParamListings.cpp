// The device parameter listing (after an analysis is set up) and the
// operating-point tables (in the operating-point report). One layout engine
// serves both: records sorted by name are cut into blocks of columns that fit
// the page, each block a header (names, and the models of instances) and one
// row per real parameter.
#include "monitor/ParamListings.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktModels.h"
#include "Ckt/CktOptions.h"
#include "Ckt/CktParams.h"
#include "Ckt/DeviceRegistry.h"
#include "Ckt/ParamExpression.h"
#include "analysis/CktSetup.h"
#include "analysis/OutputServices.h"
#include "expr/Optimiser.h"
#include "expr/ParseTree.h"
#include "expr/Variables.h"
#include "platform/brismol/BoxPrint.h"
#include "platform/brismol/EngNumbers.h"

namespace {

constexpr int kLabelWidth = 13;    // the first column: labels and keywords
constexpr int kKeywordWidth = 12;  // a keyword, then one blank
constexpr int kMinColumns = 2;
constexpr int kMaxColumns = 15;
constexpr int kHeaderBoxWidth = 80;  // "Device parameters" whatever the page width

enum class Mode { None, Brief, Standard, Full };

Mode listingMode(const CktOptions* o) {
    const char* text = o ? o->paramLog : nullptr;
    if (!text) return Mode::Standard;
    if (strcasecmp(text, "none") == 0) return Mode::None;
    if (strcasecmp(text, "full") == 0) return Mode::Full;
    if (strcasecmp(text, "brief") == 0) return Mode::Brief;
    return Mode::Standard;
}

int pageWidth(const CktCircuit* c) { return c->options && c->options->width > 0 ? c->options->width : 80; }
int digits(const CktCircuit* c) { return c->options && c->options->numdgt > 0 ? c->options->numdgt : 13; }

bool isReal(const IFparm& p) {
    const int32_t type = p.dataType & IF_TYPE_MASK;
    return type == IF_REAL || type == IF_REAL2;
}
bool settable(const IFparm& p) {
    return (p.dataType & (PARAM_READABLE | PARAM_WRITEABLE)) == (PARAM_READABLE | PARAM_WRITEABLE);
}
bool computed(const IFparm& p) { return (p.dataType & (PARAM_READABLE | PARAM_WRITEABLE)) == PARAM_READABLE; }
bool listed(const IFparm& p) { return p.keyword && !(p.dataType & PARAM_HIDDEN) && isReal(p); }

bool modelShown(const GENmodel* m) { return !m->hostData || (!m->hostData->toleranceCopy && !m->hostData->unlisted); }
bool instanceShown(const GENinstance* i) { return !i->hostData || !i->hostData->createFlag; }

ParamExpressionList* modelExpressions(const GENmodel* m) { return m->hostData ? m->hostData->expressions : nullptr; }
bool hasExpressions(const ParamExpressionList* list) { return list && list->head; }

void addExpressionParams(const ParamExpressionList* list, ParameterSet& set) {
    if (!list) return;
    for (const ParamExpression* r = list->head; r; r = r->next) {
        IFparm* p = nullptr;
        if (expr_FindParamDefinition(*r, &p) && p) set.add(*p);
    }
}

template <class Keep>
void addTableRows(const IFparm* table, int count, ParameterSet& set, Keep keep) {
    for (int k = 0; table && k < count; ++k)
        if (listed(table[k]) && keep(table[k])) set.add(table[k]);
}

void addModelRows(GENmodel* m, ParameterSet& set, bool (*access)(const IFparm&), bool givenOnly) {
    IFparm* table = nullptr;
    int count = 0;
    dev_GetModelParamTable(m->typeIndex, m, &table, &count);
    addTableRows(table, count, set, [&](const IFparm& p) {
        return access(p) && (!givenOnly || ckt_IsModelParamGiven(p.paramId, m) != 0);
    });
}

void addInstanceRows(int type, ParameterSet& set, bool (*access)(const IFparm&)) {
    const IFdevice& pub = dev_GetDevice(type)->DEVpublic;
    addTableRows(pub.instanceParms, pub.numInstanceParms, set, access);
}

void printTitle(FILE* file, const std::string& text) {
    std::fprintf(file, "%s\n%s\n", text.c_str(), std::string(text.size(), '=').c_str());
}

void printBox(FILE* file, const char* text, int width) {
    sp_PrintBoxEdge(file, width);
    sp_PrintSides(file, width);
    sp_PrintLineCentred(file, text, width);
    sp_PrintSides(file, width);
    sp_PrintBoxEdge(file, width);
}

// One line of a table, made in a buffer with room for all its cells, then
// added to the block's text without the blanks that end it.
class TableLine {
public:
    void begin(size_t room) {
        if (buffer_.size() < room) buffer_.resize(room);
        at_ = 0;
    }
    // `text` padded with blanks to `width` characters (longer texts whole).
    void put(const char* text, size_t length, int width) {
        std::memcpy(&buffer_[at_], text, length);
        at_ += length;
        if (width > 0 && length < static_cast<size_t>(width)) blanks(static_cast<size_t>(width) - length);
    }
    // The value in engineering form in at most `width` characters, padded to
    // them: as many significant digits (up to `width`) as fit.
    void putValue(double value, int width) {
        const size_t length = sp_FormatEngToWidth(value, width, &buffer_[at_]);
        at_ += length;
        if (static_cast<int>(length) < width) blanks(static_cast<size_t>(width) - length);
    }
    void blanks(size_t count) {
        std::memset(&buffer_[at_], ' ', count);
        at_ += count;
    }
    void end(std::string& text) {
        while (at_ > 0 && buffer_[at_ - 1] == ' ') --at_;
        text.append(buffer_.data(), at_);
        text += '\n';
    }

private:
    std::string buffer_;
    size_t at_ = 0;
};

// plog_PrintRow's text appended to `text` when every cell fits its column
// (each column at least two wide, each cell shorter than it): one line, each
// cell padded to its column. False, with nothing appended, otherwise.
bool appendFittingRow(std::string& text, TableLine& line, const std::vector<const char*>& cells, int firstWidth,
                      int width) {
    bool any = false;
    for (size_t k = 0; k < cells.size(); ++k) {
        const int column = k == 0 ? firstWidth : width;
        const size_t length = std::strlen(cells[k]);
        if (length && (column < 2 || length >= static_cast<size_t>(column))) return false;
        any = any || length;
    }
    if (!any) return true;
    // Every cell is shorter than its column.
    line.begin(static_cast<size_t>(std::max(firstWidth, 0)) + cells.size() * static_cast<size_t>(std::max(width, 0)));
    for (size_t k = 0; k < cells.size(); ++k) line.put(cells[k], std::strlen(cells[k]), k == 0 ? firstWidth : width);
    line.end(text);
    return true;
}

void printRow(FILE* file, std::string& text, TableLine& line, const std::vector<const char*>& cells, int firstWidth,
              int width) {
    if (appendFittingRow(text, line, cells, firstWidth, width)) return;
    // A long name goes on over several lines: the general printer.
    std::fwrite(text.data(), 1, text.size(), file);
    text.clear();
    plog_PrintRow(file, std::vector<JString>(cells.begin(), cells.end()), firstWidth, width);
}

const char* deviceName(int type) {
    const char* name = dev_GetDevice(type)->DEVpublic.name;
    return name ? name : "";
}

// The first eight characters of a name, folded to lower case as strcasecmp
// folds them, big-endian: keys compare as the prefixes do, and a name
// shorter than eight ends in zeros, below any character.
uint64_t namePrefixKey(const char* name, const int32_t* lower) {
    uint64_t key = 0;
    int k = 0;
    for (; k < 8 && name[k]; ++k) key = key << 8 | uint8_t(lower[static_cast<unsigned char>(name[k])]);
    return key << (8 * (8 - k));
}

// Orders records by name without regard to case, those of one name in the
// order given: what a stable sort comparing the names by strcasecmp leaves.
// A large circuit has a record per device, each comparison of two names a
// miss on each record and on each text: the sort runs over their prefixes,
// held beside their places, and reads the names only where prefixes meet.
template <class T>
void sortByName(std::vector<T*>& records) {
    const size_t n = records.size();
    if (n < 2) return;
    struct Key {
        uint64_t prefix;
        uintptr_t place;
    };
    const auto name = [](const T* r) { return r->name ? r->name : ""; };
    const int32_t* lower = *__ctype_tolower_loc();
    std::vector<Key> keys(n);
    for (size_t k = 0; k < n; ++k) keys[k] = {namePrefixKey(name(records[k]), lower), k};
    std::sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) {
        if (a.prefix != b.prefix) return a.prefix < b.prefix;
        // A prefix that ends in a zero holds the whole name: the names are equal.
        if (a.prefix & 0xff) {
            const int order = strcasecmp(name(records[a.place]) + 8, name(records[b.place]) + 8);
            if (order != 0) return order < 0;
        }
        return a.place < b.place;
    });
    // The records in their new order, through the keys' places, which are
    // read no more: no second list beside the keys.
    for (Key& key : keys) key.place = reinterpret_cast<uintptr_t>(records[key.place]);
    for (size_t k = 0; k < n; ++k) records[k] = reinterpret_cast<T*>(keys[k].place);
}

void writeAsrcTrees(CktCircuit* c, FILE* file) {
    const int type = dev_FindDeviceType("ASRC");
    IFparm* tree = nullptr;
    if (type < 0 || type >= c->deviceTypeCount || !dev_FindInstanceParam("tree", type, &tree) || !tree) return;
    for (GENmodel* m = c->models[type]; m; m = m->next)
        for (GENinstance* i = m->firstInstance; i; i = i->next) {
            ParamValue v;
            if (ckt_AskInstanceParam(c, i, tree->paramId, &v, -1) != 0) continue;
            const auto* compiled = v.kind == PV_KIND_PARSETREE
                                       ? dynamic_cast<const INPparseTree*>(static_cast<IFparseTree*>(v.scalar.pointer))
                                       : nullptr;
            if (!compiled) continue;
            std::fprintf(file, "Device: %s\n", i->name ? i->name : "");
            expr_PrintOptimisedExpression(*compiled, file);
        }
}

}  // namespace

std::vector<IFparm> ParameterSet::sortedByKeyword() const {
    std::vector<IFparm> rows;
    rows.reserve(rows_.size());
    for (const auto& [id, parm] : rows_) rows.push_back(parm);
    std::stable_sort(rows.begin(), rows.end(), [](const IFparm& a, const IFparm& b) {
        return strcasecmp(a.keyword ? a.keyword : "", b.keyword ? b.keyword : "") < 0;
    });
    return rows;
}

JString plog_TakeCellPiece(JString& cell, int width) {
    const size_t length = cell.length();
    if (length == 0) return JString();
    const size_t room = width > 1 ? static_cast<size_t>(width - 1) : 1;
    const size_t take = std::min(length, room);
    JString piece = cell.substr(0, take);
    cell = cell.substr(take);
    if (width > 0) piece.pad(static_cast<size_t>(width));
    return piece;
}

void plog_PrintRow(FILE* file, std::vector<JString> cells, int firstWidth, int width) {
    for (;;) {
        std::string line;
        size_t pending = 0;
        bool wrote = false;
        for (size_t k = 0; k < cells.size(); ++k) {
            const int column = k == 0 ? firstWidth : width;
            if (cells[k].empty()) {
                pending += static_cast<size_t>(std::max(column, 0));
                continue;
            }
            line.append(pending, ' ');
            pending = 0;
            line += plog_TakeCellPiece(cells[k], column).c_str();
            wrote = true;
        }
        if (!wrote) return;
        while (!line.empty() && line.back() == ' ') line.pop_back();
        std::fprintf(file, "%s\n", line.c_str());
    }
}

void plog_PrintTable(CktCircuit* c, FILE* file, GENmodel* firstModel, const ParameterSet& set, TableRecords records,
                     bool onlyWithExpressions) {
    if (!c || !file || !firstModel || set.empty()) return;
    const bool instances = records == TableRecords::Instances;
    std::vector<GENmodel*> models;
    std::vector<GENinstance*> insts;
    for (GENmodel* m = firstModel; m; m = m->next) {
        if (!instances) {
            if (modelShown(m) && (!onlyWithExpressions || hasExpressions(modelExpressions(m)))) models.push_back(m);
            continue;
        }
        for (GENinstance* i = m->firstInstance; i; i = i->next)
            if (instanceShown(i) && (!onlyWithExpressions || hasExpressions(ckt_InstanceExpressions(i->hostData))))
                insts.push_back(i);
    }
    sortByName(models);
    sortByName(insts);
    const size_t total = instances ? insts.size() : models.size();

    const int numdgt = digits(c);
    const int columns = std::clamp((pageWidth(c) - kLabelWidth) / numdgt, kMinColumns, kMaxColumns);
    const std::vector<IFparm> rows = set.sortedByKeyword();
    // Each block's text is gathered and written at once.
    std::string text;
    TableLine line;
    // A cell: a value and its blank, or "???" padded.
    const size_t cellRoom = std::max(static_cast<size_t>(numdgt), kEngTextRoom) + 1;
    std::vector<const char*> names, usedModels;
    for (size_t start = 0; start < total; start += static_cast<size_t>(columns)) {
        const size_t end = std::min(total, start + static_cast<size_t>(columns));
        names.assign(1, instances ? "Instance:" : "Model:");
        usedModels.assign(1, "Using model:");
        // In name order a large circuit's records lie as good as at random:
        // the records of the block after next are fetched now, the names
        // of the next block's, so that each has arrived when its block is
        // written.
        if (instances) {
            const size_t step = static_cast<size_t>(columns);
            for (size_t k = end + step; k < std::min(total, end + 2 * step); ++k) __builtin_prefetch(insts[k]);
            for (size_t k = end; k < std::min(total, end + step); ++k)
                if (insts[k]->name) __builtin_prefetch(insts[k]->name);
        }
        for (size_t k = start; k < end; ++k) {
            if (instances) {
                names.push_back(insts[k]->name ? insts[k]->name : "");
                const GENmodel* m = insts[k]->model;
                usedModels.push_back(m && m->name ? m->name : "");
            } else {
                names.push_back(models[k]->name ? models[k]->name : "");
            }
        }
        text.clear();
        printRow(file, text, line, names, kLabelWidth, numdgt);
        if (instances) printRow(file, text, line, usedModels, kLabelWidth, numdgt);
        text += '\n';
        for (const IFparm& p : rows) {
            if (!isReal(p)) continue;
            const char* keyword = p.keyword ? p.keyword : "";
            const size_t keywordLength = std::strlen(keyword);
            line.begin(std::max(keywordLength, size_t(kKeywordWidth)) + 1 + (end - start) * cellRoom);
            line.put(keyword, keywordLength, kKeywordWidth);
            line.blanks(1);
            for (size_t k = start; k < end; ++k) {
                ParamValue v;
                const int rc = instances ? ckt_AskInstanceParam(c, insts[k], p.paramId, &v, -1)
                                         : ckt_AskModelParam(c, models[k], p.paramId, &v);
                if (rc == 0) {
                    const double x = v.kind == PV_KIND_INTEGER ? double(v.scalar.integer) : v.scalar.real;
                    line.putValue(x, numdgt - 1);
                    line.blanks(1);
                } else {
                    line.put("???", 3, numdgt);
                }
            }
            line.end(text);
        }
        text += '\n';
        std::fwrite(text.data(), 1, text.size(), file);
    }
}

void plog_WriteDeviceParameters(CktCircuit* c) {
    if (!c || !c->options || c->options->nomod) return;
    FILE* file = ana_GetAnalysisLine(c)->listFile;
    if (!file) return;
    const Mode mode = listingMode(c->options);
    if (mode == Mode::None) return;
    // Derived values are listed as the run will use them.
    if (mode == Mode::Full) num_DevicePrecalc(c);

    bool header = false;
    for (int type = 0; c->models && type < c->deviceTypeCount; ++type) {
        GENmodel* first = c->models[type];
        if (!first) continue;
        ParameterSet modelSet, instanceSet;
        for (GENmodel* m = first; m; m = m->next) {
            if (!modelShown(m)) continue;
            if (mode == Mode::Brief) addExpressionParams(modelExpressions(m), modelSet);
            if (mode == Mode::Standard) addModelRows(m, modelSet, settable, true);
            if (mode == Mode::Full) addModelRows(m, modelSet, settable, false);
            if (mode != Mode::Full)
                for (GENinstance* i = m->firstInstance; i; i = i->next)
                    if (instanceShown(i)) addExpressionParams(ckt_InstanceExpressions(i->hostData), instanceSet);
        }
        if (mode == Mode::Full) addInstanceRows(type, instanceSet, settable);
        if (modelSet.empty() && instanceSet.empty()) continue;

        std::fputs("\n", file);
        if (!header) {
            sp_PrintBoxedText(file, "Device parameters", kHeaderBoxWidth);
            header = true;
        }
        const std::string name = deviceName(type);
        if (!modelSet.empty()) {
            printTitle(file, "Model parameters for devices of type " + name);
            plog_PrintTable(c, file, first, modelSet, TableRecords::Models, mode == Mode::Brief);
        }
        if (!modelSet.empty() && !instanceSet.empty()) std::fputs("\n\n", file);
        if (!instanceSet.empty()) {
            printTitle(file, "Instance parameters for devices of type " + name);
            plog_PrintTable(c, file, first, instanceSet, TableRecords::Instances, mode != Mode::Full);
        }
    }

    if (mode != Mode::Full) return;
    const int width = pageWidth(c);
    std::fputs("\f\n", file);
    printBox(file, "Parameter Values", width);
    std::fputs("\n", file);
    expr_PrintParameters(c, file, digits(c));
    if (!c->options->logParamExpressions) return;
    std::fputs("\f\n", file);
    printBox(file, "Parameter Expressions", width);
    std::fputs("\n", file);
    expr_PrintParameterExpressions(c, file);
    writeAsrcTrees(c, file);
}

void plog_WriteOperatingPoints(CktCircuit* c, FILE* file) {
    if (!c || !file) return;
    bool first = true;
    for (int type = 0; c->models && type < c->deviceTypeCount; ++type) {
        GENmodel* models = c->models[type];
        if (!models) continue;
        ParameterSet modelSet, instanceSet;
        for (GENmodel* m = models; m; m = m->next) addModelRows(m, modelSet, computed, false);
        addInstanceRows(type, instanceSet, computed);
        if (modelSet.empty() && instanceSet.empty()) continue;
        if (!first) std::fputs("\n", file);
        first = false;
        printTitle(file, std::string("Operating point for devices of type ") + deviceName(type));
        plog_PrintTable(c, file, models, instanceSet, TableRecords::Instances, false);
        plog_PrintTable(c, file, models, modelSet, TableRecords::Models, false);
    }
}

namespace {
// Other members of the table are installed elsewhere: change only ours.
struct InstallParamListings {
    InstallParamListings() {
        AnalysisMonitorServices services = ana_GetMonitorServices();
        services.writeDeviceParameters = plog_WriteDeviceParameters;
        services.writeOperatingPoints = plog_WriteOperatingPoints;
        ana_SetMonitorServices(services);
    }
} installParamListings;
}  // namespace
