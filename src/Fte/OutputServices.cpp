// The analyses' output services as run control fills them at start-up: an
// output opened in the current run's data file, points written to it, and on
// close the `.PRINT` table of the analysis into the list file.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <strings.h>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktErrors.h"
#include "Ckt/CktOptions.h"
#include "Ckt/ErrorCodes.h"
#include "Fte/JobParams.h"
#include "Fte/Simulation.h"
#include "analysis/Jobs.h"
#include "platform/brismol/BoxPrint.h"
#include "status/Status.h"

namespace {

constexpr int kDefaultDigits = 13;
constexpr int kDefaultPoints = 50;
constexpr int64_t kMaxPrintPoints = 1000000;

int openOutput(OutputRequest* request) {
    const OutputRunContext* context = simdata_GetRunContext();
    // Outside a run (no data file) an analysis writes nowhere.
    if (!context || !context->dataFile) return 0;
    std::string error;
    AnalysisOutput* out = AnalysisOutput::open(*request, *context, error);
    if (!out && error.empty()) return 0;  // left out of a run that appends
    if (!out) {
        if (request->circuit) ckt_AddError(request->circuit, "%s", error.c_str());
        return ER_GENERAL;
    }
    main_StatusSetGroupName(request->groupName.c_str());
    return 0;
}

int writePoint(CktCircuit*, AnalysisOutput* output, double reference, const double* real, const double* imag, int count,
               uint8_t) {
    return output->writePoint(reference, real, imag, count) ? 0 : 64;
}

int closeOutput(AnalysisOutput* output, AnalysisLineRecord* line) {
    output->close();
    fte_PrintResults(output, line ? line->listFile : nullptr, line ? line->analysisCard.c_str() : "");
    main_StatusRefreshProgress();
    delete output;
    return 0;
}

int finishOutputKeep(AnalysisOutput* output, AnalysisLineRecord* line) {
    output->finishKeep();
    fte_PrintResults(output, line ? line->listFile : nullptr, line ? line->analysisCard.c_str() : "");
    main_StatusRefreshProgress();
    return 0;
}

// Linear interpolation of y(x) at t, x rising.
double interpolate(const std::vector<double>& x, const std::vector<double>& y, double t) {
    if (x.empty()) return 0.0;
    if (t <= x.front()) return y.front();
    if (t >= x.back()) return y.back();
    const size_t hi = size_t(std::upper_bound(x.begin(), x.end(), t) - x.begin());
    const size_t lo = hi - 1;
    const double span = x[hi] - x[lo];
    return span > 0 ? y[lo] + (y[hi] - y[lo]) * (t - x[lo]) / span : y[hi];
}

struct Column {
    std::string label;
    std::vector<double> values;
};

// One saved signal of a `.PRINT` operand: ":node" is the node's voltage,
// ":device#p" the device's current. Interleaved re, im for a complex division.
bool readOperand(const VecDivision& d, const std::string& operand, std::vector<double>& out) {
    if (operand.size() < 2 || operand[0] != ':') return false;
    std::string name = operand.substr(1);
    const size_t hash = name.find('#');
    name = hash == std::string::npos ? "v(" + name + ")" : "i(" + name.substr(0, hash) + ")";
    const int index = d.find(name);
    return index >= 0 && d.read(index, out);
}

// The `.PRINT` expressions the reader forms: an operand, a difference
// "(:a)-(:b)", either wrapped in mag, ph, db, re or im. Complex results stay
// interleaved when there is no wrapper (`complexOut` true).
bool evaluatePrintItem(const VecDivision& d, const std::string& expression, std::vector<double>& out,
                       bool& complexOut) {
    std::string inner = expression, wrap;
    const size_t open = expression.find('(');
    if (open != std::string::npos && open > 0 && expression.back() == ')') {
        wrap = expression.substr(0, open);
        inner = expression.substr(open + 1, expression.size() - open - 2);
    }
    std::vector<double> value;
    const size_t minus = inner.find(")-(");
    if (inner.size() > 2 && inner.front() == '(' && minus != std::string::npos && inner.back() == ')') {
        std::vector<double> b;
        if (!readOperand(d, inner.substr(1, minus - 1), value) ||
            !readOperand(d, inner.substr(minus + 3, inner.size() - minus - 4), b) || b.size() != value.size())
            return false;
        for (size_t i = 0; i < value.size(); ++i) value[i] -= b[i];
    } else if (!readOperand(d, inner, value)) {
        return false;
    }
    complexOut = d.complex() && wrap.empty();
    if (!d.complex() || wrap.empty()) {
        if (!wrap.empty() && wrap != "re") {
            // Of a real value: its magnitude, zero phase, its level in dB.
            for (double& v : value)
                v = wrap == "mag"  ? std::fabs(v)
                    : wrap == "ph" ? (v < 0 ? 180.0 : 0.0)
                    : wrap == "db" ? 20 * std::log10(std::fabs(v))
                    : wrap == "im" ? 0.0
                                   : v;
        }
        out.swap(value);
        return true;
    }
    out.clear();
    for (size_t i = 0; i + 1 < value.size(); i += 2) {
        const double re = value[i], im = value[i + 1];
        const double mag = std::hypot(re, im);
        out.push_back(wrap == "mag"  ? mag
                      : wrap == "ph" ? std::atan2(im, re) * 180 / M_PI
                      : wrap == "db" ? 20 * std::log10(mag)
                      : wrap == "re" ? re
                      : wrap == "im" ? im
                                     : mag);
    }
    return true;
}

}  // namespace

void fte_InstallOutputServices() {
    AnalysisOutputServices services;
    services.openOutput = openOutput;
    services.writePoint = writePoint;
    services.closeOutput = closeOutput;
    services.finishOutputKeep = finishOutputKeep;
    ana_SetOutputServices(services);
}

void fte_PrintResults(AnalysisOutput* output, FILE* listFile, const char* analysisCard) {
    Simulation* run = Simulation::current();
    if (!listFile || !output || !run || !run->deck() || !output->division()) return;
    std::vector<PrintValueItem> items;
    run->deck()->getPrintEntries(output->analysisName(), items);
    if (items.empty()) return;
    // The deck gives the newest entry first; the table's columns follow the netlist.
    std::reverse(items.begin(), items.end());
    const VecDivision& d = *output->division();
    CktCircuit* ckt = run->circuit();
    const int digits = ckt && ckt->options && ckt->options->numdgt > 0 ? ckt->options->numdgt : kDefaultDigits;

    // A transient is printed at its print step: interpolated, unless the
    // data are the raw points ("Noraw" off means interpolate).
    std::vector<double> scale;
    const bool hasScale = !d.variables().empty() && d.find(d.variables().front().name) == 0 &&
                          strcasecmp(output->analysisName().c_str(), "DCOP") != 0;
    if (hasScale) d.read(0, scale);
    if (d.complex()) {
        std::vector<double> re;
        for (size_t i = 0; i < scale.size(); i += 2) re.push_back(scale[i]);
        scale.swap(re);
    }
    std::vector<double> at = scale;
    TranRange range;
    const bool tran = ckt && strcasecmp(output->analysisName().c_str(), "TRAN") == 0 &&
                      fte_ReadTranRange(&range, ckt) == 0 && range.tstop > 0;
    if (tran) {
        // A print step of 0 (or less) prints 50 intervals; a count that
        // would not fit is clamped.
        double step = range.tstep;
        int64_t points = kDefaultPoints;
        if (step > 0)
            points = int64_t(std::min<double>(range.tstop / step, double(kMaxPrintPoints)));
        else
            step = range.tstop / kDefaultPoints;
        points = std::clamp<int64_t>(points, 1, kMaxPrintPoints);
        at.clear();
        for (int64_t k = 0; k <= points; ++k) at.push_back(double(k) * step);
    }

    std::vector<Column> columns;
    std::vector<std::string> failed;
    for (const PrintValueItem& item : items) {
        std::vector<double> data;
        bool complexData = false;
        if (!evaluatePrintItem(d, item.expression, data, complexData)) {
            failed.push_back(item.label);
            continue;
        }
        if (complexData) {
            Column re{item.label + "(re)", {}}, im{item.label + "(im)", {}};
            for (size_t i = 0; i + 1 < data.size(); i += 2) {
                re.values.push_back(data[i]);
                im.values.push_back(data[i + 1]);
            }
            columns.push_back(std::move(re));
            columns.push_back(std::move(im));
        } else if (tran) {
            Column c{item.label, {}};
            for (double t : at) c.values.push_back(interpolate(scale, data, t));
            columns.push_back(std::move(c));
        } else {
            columns.push_back({item.label, std::move(data)});
        }
    }

    const std::string card = std::string("Analysis card: \"") + analysisCard + "\"";
    const int width = std::max<int>(80, int(card.size()) + 7);
    std::fputs("\f\n", listFile);
    sp_PrintBoxEdge(listFile, width);
    sp_PrintSides(listFile, width);
    sp_PrintLineCentred(listFile, "Tabulated Vectors", width);
    sp_PrintLineCentred(listFile, card.c_str(), width);
    sp_PrintSides(listFile, width);
    sp_PrintBoxEdge(listFile, width);
    for (const std::string& f : failed) std::fprintf(listFile, "Cannot evaluate %s\n", f.c_str());
    if (columns.empty()) return;

    const int cell = digits + 9;
    std::fputs("\n", listFile);
    if (hasScale) std::fprintf(listFile, "%-*s", cell, d.variables().front().name.c_str());
    for (const Column& c : columns) std::fprintf(listFile, "%-*s", cell, c.label.c_str());
    std::fputs("\n", listFile);
    const size_t rows = hasScale ? (tran ? at.size() : scale.size()) : columns.front().values.size();
    for (size_t r = 0; r < rows; ++r) {
        if (hasScale) std::fprintf(listFile, "%-*.*e", cell, digits - 1, tran ? at[r] : scale[r]);
        for (const Column& c : columns)
            std::fprintf(listFile, "%-*.*e", cell, digits - 1, r < c.values.size() ? c.values[r] : 0.0);
        std::fputs("\n", listFile);
    }
}
