// Source description: storage and checking of the waveform parameters, the
// AC excitation, and the value that the DC and transient loads stamp.
#include "devices/SourceWaveform.h"

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <strings.h>
#include <vector>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktErrors.h"
#include "Ckt/CktOptions.h"
#include "Ckt/CktRunFiles.h"
#include "Ckt/CktSymbolTable.h"
#include "Ckt/ErrorCodes.h"
#include "Ckt/CktMode.h"
#include "Ckt/SourceRamp.h"
#include "analysis/Breakpoints.h"
#include "analysis/EngineState.h"
#include "analysis/Transient.h"
#include "devices/DeviceSupport.h"
#include "devices/Pwls.h"
#include "platform/brismol/EngNumbers.h"
#include "platform/brismol/JString.h"
#include "platform/brismol/Memory.h"

namespace {

constexpr double kPi = 3.141592653589793;

// One row ties a vector parameter to the kind it selects and to the number of values it accepts.
// wave_SetParam returns E_FEWPARAM below minCount and E_MANYPARAM above maxCount.
struct VectorRule {
    int index;
    int32_t kind;
    int minCount;
    int maxCount;  // 0: no upper limit
};

const VectorRule vectorRules[] = {
    {WAVE_P_PULSE, WAVE_PULSE, 2, 7}, {WAVE_P_SIN, WAVE_SIN, 2, 6},     {WAVE_P_EXP, WAVE_EXP, 2, 6},
    {WAVE_P_PWL, WAVE_PWL, 2, 0},     {WAVE_P_NOISE, WAVE_NOISE, 2, 0}, {WAVE_P_SFFM, WAVE_SFFM, 2, 5},
};

// A null answer is no error: wave_SetParam then takes the index through its switch, where the
// scalar, file and text parameters are handled.
const VectorRule* vectorRule(int index) {
    for (const VectorRule& r : vectorRules)
        if (r.index == index) return &r;
    return nullptr;
}

// These indices share the one values array, so reading or writing an element goes by position
// there, whichever of them is named. WAVE_P_NOISE is not among them and is refused by the element
// functions.
bool isValueVectorIndex(int index) {
    return index == WAVE_P_PULSE || index == WAVE_P_SIN || index == WAVE_P_EXP || index == WAVE_P_PWL ||
           index == WAVE_P_SFFM || index == WAVE_P_COEFFS;
}

// Leaves kind and count to the caller, who must set them afterwards, because pwlsText walks count
// entries of pwlsArgs.
void releasePwls(SourceWaveform* wave) {
    delete wave->pwls;
    wave->pwls = nullptr;
    delete[] wave->pwlsArgs;
    wave->pwlsArgs = nullptr;
}

// The definition text: the arguments in order, each followed by a blank.
JString pwlsText(const SourceWaveform* wave) {
    JString text;
    for (int i = 0; i < wave->count; ++i) {
        const ParamValue& a = wave->pwlsArgs[i];
        // An argument is a number once wave_SetElement has replaced it, otherwise the text stored
        // by wave_SetParam. A null text still adds its blank. The texts 0 and 1u give "0 1u ".
        if (a.kind == PV_KIND_REAL)
            text += sp_ConvertRealToJSEng(a.scalar.real, 16, false);
        else if (a.scalar.text)
            text += a.scalar.text;
        text += " ";
    }
    return text;
}

}  // namespace

// Stores one parameter and returns 0 or an error code. A new waveform description replaces the
// former one whole, so the last one set decides the kind. Its clearing of prepared makes the next
// wave_Prepare fill in the defaults again.
int wave_SetParam(CktCircuit* ckt, int index, IFvalue* value, SourceWaveform* wave) {
    if (const VectorRule* rule = vectorRule(index)) {
        int n = dev_VectorLength(value);
        if (n < rule->minCount) return E_FEWPARAM;
        if (rule->maxCount && n > rule->maxCount) return E_MANYPARAM;
        // The new array is made before the old ones are freed, so a wrong count or a failed
        // allocation leaves the former waveform as it was.
        double* copy = tmallocArray<double>(static_cast<size_t>(n));
        if (!copy) return E_NOMEM;
        std::memcpy(copy, value->realArray->data, static_cast<size_t>(n) * sizeof(double));
        // After a preparation givenValues holds the array as it was set and values the completed
        // one. Both belong to the old description and go together.
        txfree(wave->givenValues);
        wave->givenValues = nullptr;
        txfree(wave->values);
        wave->values = copy;
        wave->count = wave->givenCount = n;
        wave->kind = wave->givenKind = rule->kind;
        wave->prepared = 0;
        // Makes the next wave_PrepareInstance check the time order again, which it otherwise does
        // once per description.
        wave->pwlChecked = 0;
        return 0;
    }
    switch (index) {
    case WAVE_P_DC:
        wave->dc = value->scalar.real;
        wave->givenFlags |= WAVE_DC_GIVEN;
        return 0;
    case WAVE_P_AC: {
        int n = dev_VectorLength(value);
        if (n > 2) return E_BADPARM;
        const double* v = SharedArrayRef::realData(value->realArray);
        wave->givenFlags |= WAVE_AC_GIVEN;
        // An empty vector is accepted and sets WAVE_AC_GIVEN alone; wave_PrepareInstance then
        // supplies magnitude 1 and phase 0.
        if (n >= 1) {
            wave->acMagnitude = v[0];
            wave->givenFlags |= WAVE_ACMAG_GIVEN;
        }
        if (n == 2) {
            wave->acPhase = v[1];
            wave->givenFlags |= WAVE_ACPHASE_GIVEN;
        }
        // The real and imaginary parts are kept by wave_AcParts, so each change of magnitude or
        // phase must drop them here.
        wave->acCached = 0;
        return 0;
    }
    case WAVE_P_ACMAG:
        wave->acMagnitude = value->scalar.real;
        wave->givenFlags |= WAVE_AC_GIVEN | WAVE_ACMAG_GIVEN;
        wave->acCached = 0;
        return 0;
    case WAVE_P_ACPHASE:
        wave->acPhase = value->scalar.real;
        wave->givenFlags |= WAVE_AC_GIVEN | WAVE_ACPHASE_GIVEN;
        wave->acCached = 0;
        return 0;
    case WAVE_P_PWLFILE: {
        const char* path = value->scalar.text;
        if (!path || !*path) return E_FILEOPENFAIL;
        double* data = nullptr;
        int n = 0;
        JString error;
        // The file is read completely before the old arrays are touched; on a failure the former
        // waveform stays, and the message goes to the circuit if there is one.
        const int code = wave_ReadPwlFile(path, &data, &n, &error, ckt);
        if (code) {
            if (!error.empty() && ckt) ckt_AddError(ckt, "%s", error.c_str());
            return code;
        }
        txfree(wave->givenValues);
        wave->givenValues = nullptr;
        txfree(wave->values);
        // The wave takes over the array that wave_ReadPwlFile allocated and later frees it with
        // txfree. The count is of numbers, not points: three time and value pairs give 6.
        wave->values = data;
        wave->count = wave->givenCount = n;
        wave->kind = wave->givenKind = WAVE_PWL;
        wave->prepared = 0;
        wave->pwlChecked = 0;
        return 0;
    }
    case WAVE_P_PWLS: {
        // One argument per text of the vector, kept as expression texts.
        const int n = value->textArray ? value->textArray->length : 0;
        const char** texts = SharedArrayRef::textData(value->textArray);
        if (!ckt || n <= 0 || !texts) return E_BADPARM;
        ParamValue* args = new (std::nothrow) ParamValue[static_cast<size_t>(n)];
        if (!args) return E_NOMEM;
        for (int i = 0; i < n; ++i) {
            args[i].kind = PV_KIND_EXPRTEXT;
            args[i].scalar.text = texts[i] ? ckt_InternString(ckt, texts[i]) : nullptr;
        }
        // Released only when all new arguments exist. With pwls null, the next
        // wave_PrepareInstance builds the definition from the new texts.
        releasePwls(wave);
        txfree(wave->givenValues);
        txfree(wave->values);
        wave->givenValues = wave->values = nullptr;
        wave->pwlsArgs = args;
        // For this kind count is the number of arguments in pwlsArgs, and values stays null, so
        // code that reads values must test the pointer first.
        wave->count = wave->givenCount = n;
        wave->kind = wave->givenKind = WAVE_PWLS;
        wave->prepared = 0;
        return 0;
    }
    default: return E_BADPARM;
    }
}

// Changes a single element in place, without altering the kind or the count. An element of
// WAVE_P_PWLS that does not exist is passed over with 0, while the other vectors answer E_BADPARM.
int wave_SetElement(int index, IFvalue* value, SourceWaveform* wave, int element) {
    double x = value->scalar.real;
    if (index == WAVE_P_PWLS) {
        if (wave->kind == WAVE_PWLS && wave->pwlsArgs && element >= 0 && element < wave->count) {
            // The argument turns from a text into a number. The definition text then differs,
            // which is how wave_PrepareInstance notices that it must parse again.
            wave->pwlsArgs[element].reset();
            wave->pwlsArgs[element].kind = PV_KIND_REAL;
            wave->pwlsArgs[element].scalar.real = x;
        }
        return 0;
    }
    if (index == WAVE_P_AC) {
        if (element == 0) {
            wave->acMagnitude = x;
            wave->givenFlags |= WAVE_AC_GIVEN | WAVE_ACMAG_GIVEN;
        } else if (element == 1) {
            wave->acPhase = x;
            wave->givenFlags |= WAVE_AC_GIVEN | WAVE_ACPHASE_GIVEN;
        } else {
            return E_BADPARM;
        }
        wave->acCached = 0;
        return 0;
    }
    if (!isValueVectorIndex(index) || !wave->values || element < 0 || element >= wave->count) return E_BADPARM;
    wave->values[element] = x;
    return 0;
}

int wave_AskParam(CktCircuit*, SourceWaveform* wave, int index, IFvalue* result) {
    // Answers from the array now in use, so after wave_Prepare the defaults filled in for given
    // positions are seen. The length is count, which for a pulse stays at the number of values
    // given, although seven are stored.
    if (isValueVectorIndex(index)) return dev_SetVector(result, wave->values, wave->values ? wave->count : 0);
    switch (index) {
    case WAVE_P_DC: dev_SetReal(result, wave->dc); return 0;
    case WAVE_P_AC: {
        const double v[2] = {wave->acMagnitude, wave->acPhase};
        return dev_SetVector(result, v, 2);
    }
    case WAVE_P_ACMAG: dev_SetReal(result, wave->acMagnitude); return 0;
    case WAVE_P_ACPHASE: dev_SetReal(result, wave->acPhase); return 0;
    case WAVE_P_FUNCTION: dev_SetInteger(result, wave->kind); return 0;
    case WAVE_P_ORDER: dev_SetInteger(result, wave->count); return 0;
    case WAVE_P_ACREAL:
    case WAVE_P_ACIMAG: {
        double re = 0.0, im = 0.0;
        // Both parts come from one call, which also fills the cache, so asking for the second part
        // costs no further sine or cosine.
        wave_AcParts(wave, &re, &im);
        dev_SetReal(result, index == WAVE_P_ACREAL ? re : im);
        return 0;
    }
    default: return E_BADPARM;
    }
}

int wave_AskElement(SourceWaveform* wave, int index, IFvalue* result, int element) {
    if (!isValueVectorIndex(index) || !wave->values || element < 0 || element >= wave->count) return E_BADPARM;
    dev_SetReal(result, wave->values[element]);
    return 0;
}

// Completes the AC excitation and checks the description of one instance. The result is 0 even for
// a bad definition: such errors are reported through ckt_AddError, and only when a circuit is
// passed.
int wave_PrepareInstance(SourceWaveform* wave, CktCircuit* ckt, const char* instanceName) {
    // -1 means that no point has been offered as a breakpoint yet; pwlValue and
    // wave_AddBreakpoints then start at the first point.
    wave->lastPoint = -1;
    wave->acCached = 0;
    // "ac" alone means a unit excitation at phase 0; a source without "ac"
    // keeps magnitude 0 and has no AC excitation.
    if (wave->givenFlags & WAVE_AC_GIVEN) {
        if (!(wave->givenFlags & WAVE_ACMAG_GIVEN)) wave->acMagnitude = 1.0;
        if (!(wave->givenFlags & WAVE_ACPHASE_GIVEN)) wave->acPhase = 0.0;
    }
    if (wave->kind == WAVE_PWL && !wave->pwlChecked) {
        if (!wave_CheckPwl(wave->values, wave->count / 2) && ckt)
            ckt_AddError(ckt,
                         "Instance: '%s' Bad PWL definition. The PWL or PWLFILE definition either has zero time "
                         "steps or is non-monotonic",
                         instanceName ? instanceName : "");
        wave->pwlChecked = 1;
    }
    if (wave->kind == WAVE_PWLS && wave->pwlsArgs) {
        const JString text = pwlsText(wave);
        // A definition is kept while its text is the same apart from letter case, which saves
        // parsing it for every preparation. A changed argument changes the text and discards it.
        if (wave->pwls && strcasecmp(wave->pwls->text().c_str(), text.c_str()) != 0) {
            delete wave->pwls;
            wave->pwls = nullptr;
        }
        if (!wave->pwls) {
            wave->pwls = new PwlsDefinition(text, pwls_DummyEvaluator(), pwls_Registry());
            wave->pwls->setCircuit(ckt);
            JString error;
            if (wave->pwls->parse(&error) != 0 && ckt)
                ckt_AddError(ckt, "Voltage source '%s': PWLS error: %s", instanceName ? instanceName : "",
                             error.c_str());
        }
    }
    return 0;
}

void wave_AcParts(SourceWaveform* wave, double* real, double* imag) {
    if (!wave->acCached) {
        // The phase is given in degrees. Magnitude 2 at phase 90 gives a real part of about 0 and
        // an imaginary part of 2.
        double phase = wave->acPhase * kPi / 180.0;
        wave->acReal = wave->acMagnitude * std::cos(phase);
        wave->acImag = wave->acMagnitude * std::sin(phase);
        wave->acCached = 1;
    }
    *real = wave->acReal;
    *imag = wave->acImag;
}

// --- random numbers of the noise waveform -----------------------------------------

namespace {
// A 15-bit linear congruential generator: the same sequence on every
// platform, whatever the C library's rand() range.
uint32_t randomState = 17;
// Each accepted draw in wave_Gaussian yields two numbers; the second waits here for the next call.
// This state and randomState are shared by all noise sources, so the numbers a source gets depend
// on the order in which the sources are prepared.
bool gaussianCached = false;
double gaussianSpare = 0.0;
}  // namespace

void wave_SeedRandom(uint32_t seed) {
    randomState = seed;
    // A spare left from the former sequence would otherwise come first in the new one, and equal
    // seeds would not give equal sequences.
    gaussianCached = false;
}

int wave_Random15() {
    // The unsigned product wraps modulo 2^32, which the language defines. The result takes bits 16
    // to 30 of the state, a number from 0 to 32767. From state 17 the new state is 1579902326 and
    // the result 24107.
    randomState = randomState * 1103515245u + 12345u;
    return static_cast<int>((randomState / 65536u) % 32768u);
}

// Polar method for normal deviates of mean 0 and deviation 1. It draws points in the square from
// -1 to 1 until one falls inside the unit circle, then scales both coordinates by the same factor.
// For s = 0.5 that factor is about 1.665.
double wave_Gaussian() {
    if (gaussianCached) {
        gaussianCached = false;
        return gaussianSpare;
    }
    double x, y, s;
    do {
        x = 2.0 * (wave_Random15() / 32767.0) - 1.0;
        y = 2.0 * (wave_Random15() / 32767.0) - 1.0;
        s = x * x + y * y;
    } while (s >= 1.0 || s == 0.0);
    const double f = std::sqrt(-2.0 * std::log(s) / s);
    gaussianSpare = x * f;
    gaussianCached = true;
    return y * f;
}

// --- pwl data ------------------------------------------------------------------------

bool wave_CheckPwl(const double* v, int points) {
    // Fewer than two points have no order to break and pass.
    if (points <= 1 || !v) return true;
    for (int i = 1; i < points; ++i) {
        const double t0 = v[2 * (i - 1)], t1 = v[2 * i];
        if (t1 < t0) return false;
        // Two points may share a time only when they also share the value, as a jump in zero time
        // cannot be interpolated. (1,5) (1,5) passes, (1,0) (1,5) does not.
        if (t1 == t0 && v[2 * i + 1] != v[2 * (i - 1) + 1]) return false;
    }
    return true;
}

// Reads time and value pairs into a new array that the caller owns. On any failure the outputs
// stay null and 0, and a code is returned; error may be null when no message is wanted.
int wave_ReadPwlFile(const char* path, double** values, int* count, JString* error, CktCircuit* ckt) {
    *values = nullptr;
    *count = 0;
    // A file embedded in the netlist under that name is read first.
    FILE* f = ckt_OpenRunFile(ckt, path, "r");
    if (!f) {
        if (error) *error = JString::format("PWL file '%s' cannot be opened: %s", path, std::strerror(errno));
        return E_FILEOPENFAIL;
    }
    std::vector<double> data;
    char line[4096];
    int lineNo = 0;
    int code = 0;
    while (code == 0 && std::fgets(line, sizeof line, f)) {
        ++lineNo;
        const size_t len = std::strlen(line);
        // A full buffer without a newline holds only part of a line. Reading on could cut a number
        // in two and give two wrong values, so the file is refused.
        if (len == sizeof line - 1 && line[len - 1] != '\n' && !std::feof(f)) {
            if (error) *error = JString::format("PWL file '%s', line %d: line too long", path, lineNo);
            code = E_BADPWL;
            break;
        }
        // Numbers (engineering suffixes allowed) separated by blanks or
        // commas; '*', '#' and ';' start a comment.
        const char* p = line;
        // Pairs are counted per line: a line may hold several, but a time whose value stands on
        // the next line is refused. A blank or pure comment line counts 0 and passes.
        int onLine = 0;
        for (;;) {
            while (*p == ' ' || *p == '\t' || *p == ',' || *p == '\r' || *p == '\n') ++p;
            if (*p == 0 || *p == '*' || *p == '#' || *p == ';') break;
            const char* end = nullptr;
            const double x = sp_ConvertEngToReal(p, &end);
            // A number must end at a separator ("1.5kohm" or "abc" is not one).
            const bool separated = end && (*end == 0 || *end == ' ' || *end == '\t' || *end == ',' || *end == '\r' ||
                                           *end == '\n' || *end == '*' || *end == '#' || *end == ';');
            // Refuses text that is no number at all, a number with trailing letters, and
            // infinities or NaN, which would upset the time comparisons later.
            if (end == p || !separated || !std::isfinite(x)) {
                if (error) *error = JString::format("PWL file '%s', line %d: malformed value", path, lineNo);
                code = E_BADPWL;
                break;
            }
            data.push_back(x);
            ++onLine;
            p = end;
        }
        if (code == 0 && onLine % 2 != 0) {
            if (error) *error = JString::format("PWL file '%s', line %d: expected time and value pairs", path, lineNo);
            code = E_BADPWL;
        }
    }
    // Errors found while reading leave the loops by break instead of returning, so the file is
    // closed here in every case.
    std::fclose(f);
    if (code) return code;
    if (data.empty()) {
        if (error) *error = JString::format("PWL file '%s' holds no values", path);
        return E_FILENOVALUES;
    }
    // The vector frees its memory on return, so the numbers move to an array from the allocator
    // whose txfree the waveform uses.
    double* copy = tmallocArray<double>(data.size());
    if (!copy) return E_NOMEM;
    std::memcpy(copy, data.data(), data.size() * sizeof(double));
    *values = copy;
    *count = static_cast<int>(data.size());
    return 0;
}

// --- preparation ---------------------------------------------------------------------

namespace {

// Replaces only values beyond the count. Where a zero or negative entry also stands for a default,
// the callers test the value themselves.
double given(const SourceWaveform* w, int i, double otherwise) { return i < w->count ? w->values[i] : otherwise; }

// Replaces the values by a prepared array, keeping the given ones.
int replaceValues(SourceWaveform* w, const double* prepared, int n) {
    // When this fails, nothing has changed yet and the wave still owns its unprepared values.
    double* copy = tmallocArray<double>(static_cast<size_t>(n));
    if (!copy) return E_NOMEM;
    std::memcpy(copy, prepared, static_cast<size_t>(n) * sizeof(double));
    txfree(w->givenValues);
    // The current array is handed over, not copied, so a givenValues from an earlier preparation
    // must be freed first. The caller sets count to suit the new array.
    w->givenValues = w->values;
    w->values = copy;
    w->givenKind = w->kind;
    return 0;
}

// Turns the noise description into a pwl table: a is the point spacing, b the amplitude factor, d
// the start, f the end and g the weight of the change from the previous point.
int makeNoise(SourceWaveform* w, CktCircuit* ckt, const TranSettings* s, const char* name) {
    const double a = given(w, 0, 0.0), b = given(w, 1, 0.0);
    const double d = given(w, 2, 0.0);
    double f = given(w, 3, 2.0 * a + s->tstop);
    const double g = given(w, 4, 0.25);
    // Written as a negation so that a NaN spacing is refused along with zero and negative ones;
    // the point count below divides by it.
    if (!(a > 0)) {
        if (ckt) ckt_AddError(ckt, "Instance '%s': Zero or negative interval for Noise Source", name ? name : "");
        return ER_GENERAL;
    }
    const double e = 2.0 * a + s->tstop;
    // An end of 0 means the latest one, and a later end is cut back to it. With a = 1 and tstop =
    // 10 the table ends at 12, two spacings past the run.
    if (f == 0.0 || f > e) f = e;
    if (d >= f) {
        if (ckt) ckt_AddError(ckt, "Start time is not less than the end time for noise source '%s'", name ? name : "");
        return ER_GENERAL;
    }
    // For a = 1 and f = 12, d = 0 gives 13 points, at times 0 to 12. With d = 2 there are 11 from
    // the start on and one more at time 0, 12 in all.
    long n = static_cast<long>((f - d) / a + 1.0);
    if (d != 0.0) ++n;
    if (n < 1) n = d != 0.0 ? 2 : 1;
    std::vector<double> pts(static_cast<size_t>(2 * n), 0.0);
    long i = 0;
    double t = 0.0;
    // A delayed start needs two zero points, at 0 and at d, to hold the output at 0 until then;
    // the random points follow from d + a.
    if (d != 0.0) {
        pts[0] = 0.0;
        pts[1] = 0.0;
        pts[2] = d;
        pts[3] = 0.0;
        i = 2;
        t = d + a;
    }
    double previous = 0.0;
    for (; i < n - 1; ++i, t += a) {
        const double u = b * wave_Gaussian();
        // The weight exaggerates the step from the previous stored value. With g = 0.25, previous
        // 0 and u = 1 give 1.25; a following u = 0 gives -0.3125.
        const double v = u + g * (u - previous);
        pts[static_cast<size_t>(2 * i)] = t;
        pts[static_cast<size_t>(2 * i + 1)] = v;
        previous = v;
    }
    // The table ends at value 0, which pwlValue holds for later times. When the two leading points
    // are the whole table, i already equals n and nothing is added.
    if (i < n) {
        pts[static_cast<size_t>(2 * i)] = t;
        pts[static_cast<size_t>(2 * i + 1)] = 0.0;
    }
    const int code = replaceValues(w, pts.data(), static_cast<int>(pts.size()));
    if (code) return code;
    // From here on the source is evaluated and given breakpoints as a pwl waveform; givenKind
    // remembers where it came from.
    w->kind = WAVE_PWL;
    w->givenKind = WAVE_NOISE;
    w->count = static_cast<int32_t>(pts.size());
    return 0;
}

}  // namespace

// Completes the values once per description, using the step and stop time of s, and then resets
// the run state on every call, so that a new run starts at the first point again.
int wave_Prepare(SourceWaveform* w, CktCircuit* ckt, TranSettings* s, const char* name) {
    if (!w->prepared && w->values) {
        int code = 0;
        switch (w->kind) {
        case WAVE_PULSE: {
            double td = given(w, 2, 0.0);
            // Missing, zero or negative rise and fall times become tstep, which keeps the
            // divisions in wave_Value defined. A width of 0 is kept; a missing or negative width
            // and a missing or nonpositive period become 1e100, meaning no end and no repetition.
            const double tr = w->count > 3 && w->values[3] > 0 ? w->values[3] : s->tstep;
            const double tf = w->count > 4 && w->values[4] > 0 ? w->values[4] : s->tstep;
            const double pw = w->count > 5 && w->values[5] >= 0 ? w->values[5] : 1e100;
            const double per = w->count > 6 && w->values[6] > 0 ? w->values[6] : 1e100;
            // The breakpoint spacing must be finer than the shortest part of the pulse. For tr =
            // 1n, tf = 2n, pw = 10n and per = 20n the period term decides, with 1p. A zero delay
            // or width is left out, since it would make the limit zero.
            double g = std::min(s->minBreak, tr / 4.0);
            if (td > 0) g = std::min(g, td / 4.0);
            g = std::min(g, tf / 4.0);
            if (pw != 0.0) g = std::min(g, pw / 4.0);
            g = std::min(g, per * 5e-5);
            if (s->minBreak > g) {
                // Settings that belong to the running transient are lowered through
                // num_LowerMinBreak; others are written directly, but not below ten minimum steps.
                if (ckt && ana_CurrentTran(ckt) && &ana_CurrentTran(ckt)->settings == s)
                    num_LowerMinBreak(ckt, g);
                else
                    s->minBreak = std::max(g, 10.0 * s->minStep);
            }
            // Moves a negative delay up by whole periods until it lies less than one period before
            // 0, which keeps the phase: td = -25 with per = 10 becomes -5.
            if (td < 0) td += std::floor(-td / per) * per;
            const double p[7] = {given(w, 0, 0.0), w->values[1], td, tr, tf, pw, per};
            const int n = w->count;
            code = replaceValues(w, p, 7);
            // Seven values are stored, but count stays at the number given, so that asks show the
            // vector in its given length. wave_Value reads the seven by position and does not look
            // at count.
            w->count = n;
            w->givenCount = n;
            break;
        }
        case WAVE_SIN: {
            // A missing or zero frequency becomes one cycle over the whole run; the other missing
            // values become 0.
            const double p[6] = {
                w->values[0],     w->values[1],     w->count > 2 && w->values[2] != 0.0 ? w->values[2] : 1.0 / s->tstop,
                given(w, 3, 0.0), given(w, 4, 0.0), given(w, 5, 0.0)};
            const int n = w->count;
            code = replaceValues(w, p, 6);
            w->count = n;
            break;
        }
        case WAVE_EXP: {
            // The second delay defaults to one tstep after the first. Zero time constants count as
            // missing too, because wave_Value divides by them.
            const double td1 = given(w, 2, 0.0);
            const double p[6] = {w->values[0],
                                 w->values[1],
                                 td1,
                                 w->count > 3 && w->values[3] != 0.0 ? w->values[3] : s->tstep,
                                 w->count > 4 && w->values[4] != 0.0 ? w->values[4] : td1 + s->tstep,
                                 w->count > 5 && w->values[5] != 0.0 ? w->values[5] : s->tstep};
            const int n = w->count;
            code = replaceValues(w, p, 6);
            w->count = n;
            break;
        }
        case WAVE_SFFM: {
            // Both frequencies fall back to one cycle per run when missing or zero, while a
            // modulation index of 0 is kept and leaves a plain sine.
            const double p[5] = {w->values[0], w->values[1],
                                 w->count > 2 && w->values[2] != 0.0 ? w->values[2] : 1.0 / s->tstop, given(w, 3, 0.0),
                                 w->count > 4 && w->values[4] != 0.0 ? w->values[4] : 1.0 / s->tstop};
            const int n = w->count;
            code = replaceValues(w, p, 5);
            w->count = n;
            break;
        }
        case WAVE_PWL: {
            // With a single point the loop does not run, the distance stays at its maximum and the
            // breakpoint spacing is left alone.
            double d = DBL_MAX;
            for (int i = 1; i < w->count / 2; ++i) d = std::min(d, w->values[2 * i] - w->values[2 * (i - 1)]);
            if (d / 4.0 < s->minBreak) {
                if (ckt && ana_CurrentTran(ckt) && &ana_CurrentTran(ckt)->settings == s)
                    num_LowerMinBreak(ckt, d / 4.0);
                else
                    s->minBreak = std::max(d / 4.0, 10.0 * s->minStep);
            }
            break;
        }
        case WAVE_NOISE: code = makeNoise(w, ckt, s, name); break;
        default: break;
        }
        if (code) return code;
        // Set only after success, so a failed preparation is tried again at the next call. Later
        // calls skip the block and keep the completed values.
        w->prepared = 1;
    }
    if (w->kind == WAVE_PULSE && w->values) {
        // Offsets of the corners from the start of a rise: for tr = 1, pw = 3, tf = 1 and per = 10
        // they are 1, 4, 5 and 10. An endless width leaves zeros, which name the start itself.
        const double tr = w->values[3], pw = w->values[5], tf = w->values[4], per = w->values[6];
        w->pulseEdges[0] = tr;
        w->pulseEdges[1] = w->pulseEdges[2] = w->pulseEdges[3] = 0.0;
        if (pw < 1e100) {
            w->pulseEdges[1] = tr + pw;
            w->pulseEdges[2] = tr + pw + tf;
            if (per < 1e100) w->pulseEdges[3] = per;
        }
    }
    if (w->kind == WAVE_PWLS && w->pwls) w->pwls->reset();
    w->lastPoint = -1;
    // 0 stands for no breakpoint of its own; wave_AddBreakpoints compares this key to learn
    // whether the breakpoint just reached was requested by this source.
    w->breakpointKey = 0;
    return 0;
}

namespace {

constexpr double kTwoPi = 2.0 * kPi;

// Linear interpolation between points, with the first value held before the first time and the
// last value after the last. Between (0,0) and (10,5), t = 4 gives 2.
double pwlValue(SourceWaveform* w, double t) {
    const double* v = w->values;
    const int n = w->count / 2;
    if (n <= 0) return 0.0;
    if (t <= v[0]) return v[1];
    // lastPoint is the latest point offered as a breakpoint and usually lies ahead of t, so the
    // search begins two points earlier.
    int i = std::max(w->lastPoint - 2, 0);
    // The search starts near the latest breakpoint point; a time before it
    // (a rejected step) starts from the first point.
    if (i >= n || v[2 * i] > t) i = 0;
    for (; i + 1 < n; ++i) {
        const double t0 = v[2 * i], t1 = v[2 * (i + 1)];
        // A hit on a point returns its stored value without rounding. Points of equal time never
        // reach the division, since no t lies between them.
        if (t == t1) return v[2 * (i + 1) + 1];
        if (t >= t0 && t < t1) {
            if (t == t0) return v[2 * i + 1];
            return v[2 * i + 1] + (v[2 * (i + 1) + 1] - v[2 * i + 1]) * (t - t0) / (t1 - t0);
        }
    }
    return v[2 * (n - 1) + 1];
}

// Advances the point stream up to t (at most 1000 points that do not move
// it on) and answers the definition's value there.
double pwlsValue(SourceWaveform* w, double t) {
    PwlsDefinition* d = w->pwls;
    if (!d) return 0.0;
    const double start = d->newestTime();
    int stale = 0;
    while (d->newestTime() <= t) {
        double pt = 0, pv = 0;
        d->nextPoint(&pt, &pv);
        // Counts points that are not later than the newest one at entry; the limit ends the loop
        // for a stream that does not advance.
        if (pt <= start && ++stale > 1000) break;
    }
    double value = 0.0;
    d->valueAt(t, &value);
    return value;
}

}  // namespace

// Value of the waveform at time t. Apart from the constant source, the formulas rely on the
// completed arrays of wave_Prepare and test neither count nor zero divisors.
double wave_Value(SourceWaveform* w, double t) {
    if (w->kind == WAVE_NONE) return w->dc;
    if (!w->prepared) {
        // A source evaluated before any transient has prepared it gets its defaults from a nominal
        // run of 1 ms with 20 us steps. No circuit is passed, so a failure gives 0 without a
        // message.
        TranSettings defaults;
        defaults.tstop = 0.001;
        defaults.tstep = 2e-5;
        if (wave_Prepare(w, nullptr, &defaults, nullptr) != 0) return 0.0;
    }
    if (w->kind == WAVE_PWLS) return pwlsValue(w, t);
    const double* v = w->values;
    if (!v) return 0.0;
    switch (w->kind) {
    case WAVE_PULSE: {
        const double v1 = v[0], v2 = v[1], td = v[2], tr = v[3], tf = v[4], pw = v[5], per = v[6];
        double x = t - td;
        // Folds the time into one period. With td = 1, per = 10, v1 = 0, v2 = 5, tr = 1, pw = 3
        // and tf = 1, t = 25.5 gives x = 24.5, folded to 4.5, halfway down the fall: 2.5.
        if (x > per) x -= std::floor(x / per) * per;
        if (x <= 0) return v1;
        if (x < tr) return v1 + (v2 - v1) * x / tr;
        if (x <= tr + pw) return v2;
        if (x < tr + pw + tf) return v2 + (v1 - v2) * (x - tr - pw) / tf;
        return v1;
    }
    case WAVE_SIN: {
        const double vo = v[0], va = v[1], freq = v[2], td = v[3], theta = v[4], phase = v[5];
        const double x = t - td;
        // Until the delay ends the output rests at the value the phase gives, so the sine starts
        // without a jump. Phase 90 rests at vo + va.
        if (x <= 0) return vo + va * std::sin(kTwoPi * phase / 360.0);
        return vo + va * std::sin(kTwoPi * (phase / 360.0 + freq * x)) * std::exp(-x * theta);
    }
    case WAVE_EXP: {
        const double v1 = v[0], v2 = v[1], td1 = v[2], tau1 = v[3], td2 = v[4], tau2 = v[5];
        if (t <= td1) return v1;
        // The first exponential goes on after td2 and the second is added to it, so the curve is
        // continuous there and finally returns to v1.
        const double rise = v1 + (v2 - v1) * (1.0 - std::exp(-(t - td1) / tau1));
        if (t <= td2) return rise;
        return rise + (v1 - v2) * (1.0 - std::exp(-(t - td2) / tau2));
    }
    case WAVE_SFFM: {
        const double vo = v[0], va = v[1], fc = v[2], mdi = v[3], fs = v[4];
        return vo + va * std::sin(kTwoPi * fc * t + mdi * std::sin(kTwoPi * fs * t));
    }
    case WAVE_PWL: return pwlValue(w, t);
    default: return 0.0;
    }
}

// Requests the next breakpoints at time 0 and again whenever one of the source's own has been
// reached, so the queue holds a few corners at a time instead of the whole run's. Sine and
// exponential sources do not use the key.
void wave_AddBreakpoints(CktCircuit* ckt, SourceWaveform* w, const char*) {
    if (ckt->ptaActive) return;
    if (w->kind == WAVE_PWLS) {
        const int current = num_GetEngineState(ckt)->breakpointKey;
        if (!w->pwls || !(ckt->time == 0.0 || (current != 0 && current == w->breakpointKey))) return;
        const double limit = ckt->time + num_GetMinBreak(ckt);
        // Points up to one breakpoint spacing ahead are passed over, so the requested one lies
        // clearly in the future; the guard bounds the loop for a stream that stands still.
        for (int guard = 0; w->pwls->newestTime() <= limit && guard < 100000; ++guard) {
            double pt = 0, pv = 0;
            w->pwls->nextPoint(&pt, &pv);
        }
        BreakpointRequest request;
        request.moved = 1;
        request.mergeWithPrevious = 1;
        num_AddBreakpoint(ckt, w->pwls->newestTime(), &w->breakpointKey, &request);
        return;
    }
    if (!w->values) return;
    BreakpointRequest request;
    request.mergeWithPrevious = 1;
    const double t = ckt->time;
    const int current = num_GetEngineState(ckt)->breakpointKey;
    const bool own = current != 0 && current == w->breakpointKey;
    const double* v = w->values;
    switch (w->kind) {
    case WAVE_PULSE: {
        const double td = v[2], per = v[6];
        if (t == 0.0 && td > 0) {
            // With a delay, only its end is requested at first. Reaching it makes the breakpoint
            // the source's own, and the corners follow from there.
            num_AddBreakpoint(ckt, td, &w->breakpointKey, &request);
        } else if (t == 0.0 || own) {
            // Rounds to the nearest period start, so a time a hair before it still counts as that
            // start. For td = 1 and per = 10, t = 10.9999 gives base 11.
            const double base = t == 0.0 ? td : td + std::trunc((t - td) / per + 0.5) * per;
            for (double edge : w->pulseEdges)
                if (base + edge > 0) num_AddBreakpoint(ckt, base + edge, &w->breakpointKey, &request);
        }
        break;
    }
    case WAVE_SIN: {
        const double freq = v[2], td = v[3];
        if (t == 0.0 && td > 0) {
            int ignored = 0;
            num_AddBreakpoint(ckt, td, &ignored, &request);
        }
        // Smooth curves have no corners to stop at, so the step is limited to a twelfth of a
        // period: 83.3 us at 1 kHz.
        if (t >= td && !ckt->options->noSineBreaks && freq > 0) num_LimitMaxStep(ckt, 1.0 / freq / 12.0);
        break;
    }
    case WAVE_EXP: {
        int ignored = 0;
        num_AddBreakpoint(ckt, v[2], &ignored, &request);
        num_AddBreakpoint(ckt, v[4], &ignored, &request);
        break;
    }
    case WAVE_PWL: {
        if (!(t == 0.0 || own)) break;
        const int n = w->count / 2;
        // Goes on behind the last point offered and passes over times already reached. A key that
        // stays negative means the request yielded no breakpoint to wait for, so the next point is
        // tried.
        for (int i = std::max(w->lastPoint + 1, 0); i < n; ++i) {
            if (!(v[2 * i] > t)) continue;
            int key = -1;
            num_AddBreakpoint(ckt, v[2 * i], &key, &request);
            w->lastPoint = i;
            if (key >= 0) {
                w->breakpointKey = key;
                break;
            }
        }
        break;
    }
    default: break;
    }
}

// Outside a transient analysis a given dc value takes precedence over the waveform; in a transient
// the waveform's value at time 0 is used, so that the operating point fits the first step.
double wave_ValueAtZero(CktCircuit* ckt, SourceWaveform* wave) {
    if ((wave->givenFlags & WAVE_DC_GIVEN) && ckt->analysisKind != AnalysisKindTran) return wave->dc;
    return wave_Value(wave, 0.0);
}

double wave_LoadValue(CktCircuit* ckt, SourceWaveform* wave, const char*) {
    // Both kinds of operating point use the value at time 0, scaled so that the solver can raise
    // the sources gradually; only the other loads follow the circuit's time.
    if (ckt->ptaActive) return wave_ValueAtZero(ckt, wave) * num_GetSourceRamp(ckt);
    if (ckt->mode & (CktMode::DcOp | CktMode::TranOp)) return wave_ValueAtZero(ckt, wave) * ckt->sourceFactor;
    return wave_Value(wave, ckt->time);
}

void wave_Release(SourceWaveform* wave) {
    releasePwls(wave);
    txfree(wave->givenValues);
    txfree(wave->values);
    // With the pointers null and the kind WAVE_NONE, a second release finds nothing to free, and
    // wave_Value answers the dc value, which is kept.
    wave->givenValues = wave->values = nullptr;
    wave->count = wave->givenCount = 0;
    wave->kind = wave->givenKind = WAVE_NONE;
}
