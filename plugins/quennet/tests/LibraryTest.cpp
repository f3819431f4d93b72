// The built device library as a host sees it: loaded with dlopen, asked
// through its exports, handed a small host of this test (a map of matrix
// elements, node numbers by name, collected messages), and its device driven
// through the descriptor's callbacks as the engine drives them.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstring>
#include <deque>
#include <map>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "Ckt/CktMode.h"
#include "Ckt/DeviceLibraryAbi.h"
#include "analysis/NoiseSources.h"

namespace {

// --- the fake host -----------------------------------------------------------

struct Host {
    // Keyed by (row, column). A std::map does not move its entries when it grows, so an element
    // pointer handed out by hostElement stays good while further elements are added.
    std::map<std::pair<int, int>, SpElement> elements;
    // Takes the stamps aimed at the ground row or column. The tests do not read it back, and
    // clearMatrix leaves it alone.
    SpElement scratch{};
    std::map<std::string, int> nodes;
    std::vector<std::string> errors, warnings;
    std::vector<int> offsetSets;  // ids handed to setInstanceParamAtOffset
    int hostBlocks = 0;           // host data blocks alive

    // Zeroes the values in place instead of emptying the map. Erasing entries would leave dangling
    // any element pointer the device got before the clear.
    void clearMatrix() {
        for (auto& [k, e] : elements) e = SpElement{};
    }
    // Looks the element up with find, so asking does not create it. An element that was never
    // requested reads as 0.0, just like one that was requested and left unstamped.
    double re(int r, int c) const {
        auto it = elements.find({r, c});
        return it == elements.end() ? 0.0 : double(it->second.real);
    }
    double im(int r, int c) const {
        auto it = elements.find({r, c});
        return it == elements.end() ? 0.0 : double(it->second.imag);
    }
};
// The callbacks take no pointer to the test, so they reach its host through this global. It is
// valid between SetUp and TearDown, and one fixture at a time can use it.
Host* g_host = nullptr;

std::string format(const char* f, va_list args) {
    char buffer[1024];
    vsnprintf(buffer, sizeof buffer, f, args);
    return buffer;
}

SpElement* hostElement(CKTdeviceInterface*, int row, int column) {
    // Node 0 is ground, which has no equation, so both of its directions share the scratch element
    // instead of adding entries to the map.
    if (row == 0 || column == 0) return &g_host->scratch;
    return &g_host->elements[{row, column}];
}
void hostWarning(CKTdeviceInterface*, const char* f, va_list args) { g_host->warnings.push_back(format(f, args)); }
void hostError(CKTdeviceInterface*, const char* f, va_list args) { g_host->errors.push_back(format(f, args)); }
int hostSetInstance(int id, ParamValue*, GENinstance*) {
    g_host->offsetSets.push_back(id);
    return 0;
}
int hostAsk(int, ParamValue* v, GENinstance*) {
    // A fixed value that no test writes, so reading 42 back proves that the question reached the
    // host.
    v->scalar.real = 42.0;
    return 0;
}
// Codes unlike the engine's, so a device that ignored the host's shows.
int hostErrorCode(const char* name) {
    if (std::strcmp(name, "E_BADPARM") == 0) return 107;
    if (std::strcmp(name, "E_NOMEM") == 0) return 108;
    return -1;
}
InstanceHostData* hostNewInstance(CKTdeviceInterface*) {
    ++g_host->hostBlocks;
    // The block stays opaque to the test. It is zeroed, counted in hostBlocks, and released with
    // free in the matching callback.
    return static_cast<InstanceHostData*>(calloc(1, 64));
}
int hostFreeInstance(InstanceHostData* d) {
    --g_host->hostBlocks;
    free(d);
    return 0;
}
ModelHostData* hostNewModel(void*) {
    ++g_host->hostBlocks;
    return static_cast<ModelHostData*>(calloc(1, 64));
}
int hostFreeModel(ModelHostData* d) {
    --g_host->hostBlocks;
    free(d);
    return 0;
}
int hostMakeNode(CKTdeviceInterface*, const char* name, const char* suffix, const char* discipline, int kind,
                 int* number) {
    // The device is expected to ask for its nodes with these arguments. These are non-fatal
    // checks, so a mismatch is reported and the node still gets its number.
    EXPECT_EQ(suffix, nullptr);
    EXPECT_STREQ(discipline, "");
    EXPECT_EQ(kind, 2);
    if (std::strcmp(name, "0") == 0) {
        *number = 0;
        return 0;
    }
    // emplace leaves an existing name alone, so a repeated name gets its first number back.
    // Numbers start at 1 in order of first use: binding "in", "0", "out", "0" gives 1, 0, 2, 0.
    auto [it, added] = g_host->nodes.emplace(name, int(g_host->nodes.size()) + 1);
    *number = it->second;
    return 0;
}

// --- the library -------------------------------------------------------------

struct Library {
    // Everything stays null if the library does not load, and a missing export leaves its own
    // pointer null. SetUp checks for both before calling through any of them.
    void* handle = nullptr;
    extdev_GetVersionNumberFn version = nullptr;
    extdev_GetConfigurationFn configuration = nullptr;
    extdev_GetDeviceDefinitionFn definition = nullptr;
    extdev_InitialiseDllInterfaceFn initialise = nullptr;
    void* reset = nullptr;

    Library() {
        // RTLD_NOW resolves the library's undefined functions here, so a missing one fails the
        // load and not some later call. RTLD_LOCAL keeps its symbols from serving libraries loaded
        // afterwards.
        handle = dlopen(QUENNET_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (!handle) return;
        version = reinterpret_cast<extdev_GetVersionNumberFn>(dlsym(handle, "extdev_GetVersionNumber"));
        configuration = reinterpret_cast<extdev_GetConfigurationFn>(dlsym(handle, "extdev_GetConfiguration"));
        definition = reinterpret_cast<extdev_GetDeviceDefinitionFn>(dlsym(handle, "extdev_GetDeviceDefinition"));
        initialise = reinterpret_cast<extdev_InitialiseDllInterfaceFn>(dlsym(handle, "extdev_InitialiseDllInterface"));
        reset = dlsym(handle, "extdev_Reset");
    }
    ~Library() {
        if (handle) dlclose(handle);
    }
};

const std::string kData = QUENNET_TEST_DATA;

class QuennetLibrary : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(lib.handle, nullptr) << dlerror();
        ASSERT_TRUE(lib.version && lib.configuration && lib.definition && lib.initialise);
        DeviceDefinition def{};
        EXPECT_EQ(lib.definition(&dev, &def), 0);
        ASSERT_NE(dev, nullptr);
        // Must come before initialise and any device call, because the callbacks in the table
        // dereference g_host.
        g_host = &host;
        DllDeviceIfCallback table{};
        table.getMatrixElement = hostElement;
        table.reportWarning = hostWarning;
        table.reportError = hostError;
        table.askInstanceParamAtOffset = hostAsk;
        table.setInstanceParamAtOffset = hostSetInstance;
        table.getErrorCode = hostErrorCode;
        table.newHostInstance = hostNewInstance;
        table.freeHostInstance = hostFreeInstance;
        table.newHostModel = hostNewModel;
        table.freeHostModel = hostFreeModel;
        table.makeNode = hostMakeNode;
        lib.initialise(&table);
        std::memset(static_cast<void*>(&table), 0, sizeof table);  // the library keeps its own copy
    }
    // Runs even when SetUp stopped at a failed assertion. Both lists are then empty, so a null dev
    // is not touched.
    void TearDown() override {
        // Instances go before their models, since each model's list still points at them. Once
        // both are freed, a host block count other than 0 shows a leak or a double release.
        for (GENinstance* i : instances) dev->DEVinstFree(&ckt, i);
        for (GENmodel* m : models) dev->DEVmodFree(&ckt, m);
        EXPECT_EQ(host.hostBlocks, 0);
        g_host = nullptr;
    }

    const IFparm* modelRow(const char* keyword) const {
        for (int k = 0; k < dev->DEVpublic.numModelParms; ++k)
            if (std::strcmp(dev->DEVpublic.modelParms[k].keyword, keyword) == 0) return &dev->DEVpublic.modelParms[k];
        return nullptr;
    }

    // The name given to the model is the path of its data file, and an empty string stands for a
    // model with no name at all. The model is recorded for TearDown to free.
    GENmodel* model(const std::string& file) {
        GENmodel* m = nullptr;
        int size = 0;
        // The model keeps the name's text, as the host's interned texts live on.
        const char* name = file.empty() ? nullptr : names.emplace_back(file).c_str();
        EXPECT_EQ(dev->DEVmodCreate(&ckt, 3, "ymod", name, &m, &size), 0);
        EXPECT_EQ(size, dev->DEVmodSize);
        models.push_back(m);
        return m;
    }
    // Sets a model parameter as the engine does: the device's callback,
    // then the given flag at the byte the row declares.
    void setModel(GENmodel* m, const char* keyword, ParamValue& v) {
        // A fatal check in a void helper leaves the helper alone, not the test. With an unknown
        // keyword nothing is set and the test body carries on.
        const IFparm* row = modelRow(keyword);
        ASSERT_NE(row, nullptr) << keyword;
        EXPECT_EQ(dev->DEVmodParam(&ckt, row->paramId, &v, m, 0), 0);
        // givenIndex is an offset in bytes from the start of the model record, hence the cast to a
        // byte pointer before indexing.
        reinterpret_cast<uint8_t*>(m)[row->givenIndex] = 1;
    }
    void setPorts(GENmodel* m, int n) {
        ParamValue v;
        v.kind = PV_KIND_INTEGER;
        v.scalar.integer = n;
        setModel(m, "numPorts", v);
    }
    void setText(GENmodel* m, const char* keyword, const char* text) {
        ParamValue v;
        v.scalar.text = text;
        setModel(m, keyword, v);
    }
    void setDcParams(GENmodel* m, std::vector<double> values) {
        ParamValue v;
        v.kind = PV_KIND_REALVECTOR;
        // The array must have its length before the copy, since memcpy writes into the storage
        // that this call provides.
        SharedArrayRef::resizeReal(v.realArray, int32_t(values.size()));
        std::memcpy(SharedArrayRef::realData(v.realArray), values.data(), values.size() * sizeof(double));
        setModel(m, "dcparams", v);
    }
    GENinstance* instance(GENmodel* m, std::vector<const char*> terminals) {
        GENinstance* i = nullptr;
        int size = 0;
        EXPECT_EQ(dev->DEVinstCreate(&ckt, m, "U1", &i, &size), 0);
        EXPECT_EQ(size, dev->DEVinstSize);
        // Set-up and the loads are handed just the model, so an instance has to be on the model's
        // list to be reached. New ones go to the front.
        i->next = m->firstInstance;
        m->firstInstance = i;
        instances.push_back(i);
        EXPECT_EQ(dev->DEVbindTerminals(&ckt, i, terminals.data(), int(terminals.size())), 0);
        return i;
    }
    // Returns the device's code without checking it, leaving the expectation to the test. The
    // state count is required by the call but not used afterwards.
    int setup(GENmodel* m) {
        int states = 0;
        return dev->DEVsetup(nullptr, m, &ckt, &states);
    }
    void dcLoad(GENmodel* m, uint32_t mode) {
        // Cleared first, so that what a test reads afterwards comes from this one load and not
        // from an earlier one.
        host.clearMatrix();
        ckt.mode = mode;
        EXPECT_EQ(dev->DEVload(m, &ckt), 0);
    }
    void acLoad(GENmodel* m, double f) {
        host.clearMatrix();
        ckt.mode = CktMode::Ac;
        // The engine passes angular frequency in radians per second: 1500 Hz becomes about 9424.8.
        ckt.omega = 2.0 * std::numbers::pi * f;
        EXPECT_EQ(dev->DEVacLoad(m, &ckt), 0);
    }

    // Declared first and therefore destroyed last, so the library's code stays mapped until the
    // other members are gone.
    Library lib;
    SPICEdev* dev = nullptr;
    Host host;
    CKTdeviceInterface ckt{};
    std::vector<GENmodel*> models;
    std::vector<GENinstance*> instances;
    // A deque, because adding at the end does not move the strings already there. In a vector,
    // growth could move a short string and invalidate the c_str pointer given to its model.
    std::deque<std::string> names;
};

// --- exports -------------------------------------------------------------------

TEST_F(QuennetLibrary, ExportsVersionSizesAndOneDevice) {
    EXPECT_EQ(lib.version(), 8);
    EXPECT_EQ(lib.reset, nullptr);

    LibraryConfiguration c;
    // Filled with a nonzero pattern so that a size the library fails to write shows up as a
    // mismatch.
    std::memset(&c, 0xee, sizeof c);
    lib.configuration(&c);
    // In the order the host compares them; each the sizeof of this build.
    const std::pair<const char*, size_t> sizes[14] = {
        {"CKTdeviceInterface", sizeof(CKTdeviceInterface)},
        {"DeviceDefinition", sizeof(DeviceDefinition)},
        {"GENinstance", sizeof(GENinstance)},
        {"GENmodel", sizeof(GENmodel)},
        {"IFcurrentInfo", sizeof(IFcurrentInfo)},
        {"IFdevice", sizeof(IFdevice)},
        {"IFparm", sizeof(IFparm)},
        {"Ndata", sizeof(Ndata)},
        {"SPICEdev", sizeof(SPICEdev)},
        {"VoltInfo", sizeof(VoltInfo)},
        {"DllDeviceIfCallback", sizeof(DllDeviceIfCallback)},
        {"rhsDouble", sizeof(rhsDouble)},
        {"SpElement", sizeof(SpElement)},
        {"DeviceCodeConfig", sizeof(DeviceCodeConfig)},
    };
    for (int k = 0; k < 14; ++k) {
        EXPECT_STREQ(kLibraryRecordNames[k], sizes[k].first);
        EXPECT_EQ(size_t(c.sizes[k]), sizes[k].second) << sizes[k].first;
    }

    // Every call answers "last device" with the same descriptor and record.
    for (int call = 0; call < 2; ++call) {
        SPICEdev* d = nullptr;
        DeviceDefinition def;
        // The same pattern makes the null and zero expectations below meaningful: they hold just
        // when the library itself wrote those fields.
        std::memset(&def, 0xee, sizeof def);
        EXPECT_EQ(lib.definition(&d, &def), 0);
        EXPECT_EQ(d, dev);
        EXPECT_STREQ(def.modelTypeName, "quennet");
        EXPECT_EQ(def.secondModelTypeName, nullptr);
        EXPECT_EQ(def.level, 0);
        EXPECT_EQ(def.letter, 'U');
        EXPECT_EQ(def.terminalCount, 4);
        for (const char* t : def.versions) EXPECT_EQ(t, nullptr);
        EXPECT_EQ(def.flag, 0);
        EXPECT_EQ(def.text, nullptr);
    }
    EXPECT_STREQ(dev->DEVpublic.name, "Quennet");
    EXPECT_EQ(dev->DEVpublic.numTerminals, 4);
    ASSERT_EQ(dev->DEVpublic.numModelParms, 4);
    const char* keywords[] = {"numPorts", "load", "dcmethod", "dcparams"};
    for (int k = 0; k < 4; ++k) EXPECT_STREQ(dev->DEVpublic.modelParms[k].keyword, keywords[k]);
    ASSERT_EQ(dev->DEVpublic.numInstanceParms, 1);
    EXPECT_STREQ(dev->DEVpublic.instanceParms[0].keyword, "$multiplier");
    EXPECT_TRUE(dev->DEVpublic.instanceParms[0].dataType & PARAM_HIDDEN);
    // The given flags lie inside the records.
    for (int k = 0; k < 4; ++k) EXPECT_LT(dev->DEVpublic.modelParms[k].givenIndex, dev->DEVmodSize);
    EXPECT_LT(dev->DEVpublic.instanceParms[0].givenIndex, dev->DEVinstSize);
    // Its nodes are kept apart from the record, so readbacks ask for them.
    EXPECT_NE(dev->DEVterminalInfo, nullptr);
    EXPECT_NE(dev->DEVterminalNode, nullptr);
    EXPECT_EQ(dev->DEVnoise, nullptr);
    EXPECT_EQ(dev->DEVpzLoad, nullptr);
    EXPECT_EQ(dev->DEVpzSetup, dev->DEVsetup);
}

// --- parameters ------------------------------------------------------------------

TEST_F(QuennetLibrary, Parameters) {
    // numPorts is not set here, so the model keeps its default of 2 ports, which takes four
    // terminals.
    GENmodel* m = model(kData + "/four.y2p");
    GENinstance* i = instance(m, {"a", "b", "c", "d"});

    ParamValue v(2.5);
    EXPECT_EQ(dev->DEVparam(&ckt, 20002, &v, i, nullptr), 0);
    EXPECT_EQ(i->multiplier, 2.5);
    EXPECT_EQ(i->multiplierGiven, 1);
    ParamValue out;
    EXPECT_EQ(dev->DEVask(&ckt, i, 20002, &out, nullptr), 0);
    EXPECT_EQ(out.scalar.real, 2.5);
    // Ids of the shared store go to the host; other private ids are the host's E_BADPARM.
    EXPECT_EQ(dev->DEVparam(&ckt, 24, &v, i, nullptr), 0);
    // Exactly one entry: the multiplier set above was handled by the device itself and did not
    // pass through the host.
    EXPECT_EQ(host.offsetSets, std::vector<int>{24});
    EXPECT_EQ(dev->DEVask(&ckt, i, 24, &out, nullptr), 0);
    // The answer is hostAsk's 42 and not the 2.5 just written, because hostSetInstance records the
    // id without storing the value.
    EXPECT_EQ(out.scalar.real, 42.0);
    EXPECT_EQ(dev->DEVparam(&ckt, 20000, &v, i, nullptr), 107);
    EXPECT_EQ(dev->DEVask(&ckt, i, 20001, &out, nullptr), 107);
    // Unlike the instance calls above, an unknown model parameter id is accepted with 0.
    EXPECT_EQ(dev->DEVmodParam(&ckt, 20009, &v, m, 0), 0);

    struct Method {
        const char* text;
        const char* askedBack;
    };
    for (const Method& c : {Method{"ExTeNd", "extend"}, Method{"EXTRAPOLATE", "extrapolate"}, Method{"cubic", "unknown"}}) {
        setText(m, "dcmethod", c.text);
        ParamValue a;
        // Model and instance parameter ids are separate number ranges: 20002 is dcmethod here but
        // the multiplier on an instance. Matching ignores case, and the answer comes back in lower
        // case.
        EXPECT_EQ(dev->DEVmodAsk(&ckt, m, 20002, &a, 0), 0);
        EXPECT_STREQ(a.scalar.text, c.askedBack) << c.text;
    }
    // An unknown method is warned about once at set-up and is "extrapolate" from then on.
    ASSERT_EQ(setup(m), 0);
    // The loop ended on "cubic", so that is the text set-up meets. The warning says
    // 'extrapolation', while the value read back is "extrapolate".
    EXPECT_EQ(host.warnings, std::vector<std::string>{"Model 'ymod': unknown DC extraction method. Using 'extrapolation'"});
    ParamValue a;
    dev->DEVmodAsk(&ckt, m, 20002, &a, 0);
    EXPECT_STREQ(a.scalar.text, "extrapolate");

    // The data file is the one the model was made with.
    setText(m, "load", "other.y2p");
    // setText expects a return of 0, so the write to "load" is accepted yet has no effect on what
    // is read back.
    dev->DEVmodAsk(&ckt, m, 20000, &a, 0);
    EXPECT_EQ(std::string(a.scalar.text), kData + "/four.y2p");

    setDcParams(m, {2e-3, 0, 0, 2e-3});
    ParamValue vec;
    EXPECT_EQ(dev->DEVmodAsk(&ckt, m, 20003, &vec, 0), 0);
    EXPECT_EQ(vec.kind, PV_KIND_REALVECTOR);
    ASSERT_NE(vec.realArray, nullptr);
    EXPECT_EQ(vec.realArray->length, 4);
    // Two and not three: the local value in setDcParams has given up its share by now. The array
    // is shared with the caller, not copied for it.
    EXPECT_EQ(vec.realArray->refCount, 2);  // the model's and this value's
    EXPECT_EQ(SharedArrayRef::realData(vec.realArray)[3], 2e-3);
    // The streamed text is evaluated just when the check fails, so errors[0] is not read from an
    // empty list.
    EXPECT_TRUE(host.errors.empty()) << host.errors[0];
}

// --- terminals and stamps ----------------------------------------------------------

TEST_F(QuennetLibrary, AcStampOfEveryPortPair) {
    GENmodel* m = model(kData + "/four.y2p");
    GENinstance* i = instance(m, {"a", "b", "c", "d"});
    ParamValue mult(2.0);
    dev->DEVparam(&ckt, 20002, &mult, i, nullptr);
    ASSERT_EQ(setup(m), 0);
    ASSERT_TRUE(host.errors.empty()) << host.errors[0];

    // The terminals as readbacks see them.
    ASSERT_NE(dev->DEVterminalInfo, nullptr);
    ASSERT_NE(dev->DEVterminalNode, nullptr);
    int count = 0;
    VoltInfo* info = nullptr;
    dev->DEVterminalInfo(&ckt, i, &count, &info);
    ASSERT_EQ(count, 4);
    const char* names[] = {"IN1", "IN2", "OUT1", "OUT2"};
    for (int t = 0; t < 4; ++t) {
        EXPECT_STREQ(info[t].voltName, names[t]);
        // Starts at -1 so that a call which writes nothing cannot pass for a valid node.
        int node = -1;
        dev->DEVterminalNode(&ckt, i, t, &node);
        EXPECT_EQ(node, t + 1);  // a, b, c, d
    }

    // At 1.5 kHz each entry is 1.5 times its 1 kHz value, times the
    // multiplier 2: Y = 3 * [[1, 2], [3, 4]] mS + 3j * [[0.1, 0.2], [0.3, 0.4]] mS
    // (the file's second value is Y21).
    acLoad(m, 1500.0);
    // Node numbers in the order they were bound: IN1, IN2, OUT1, OUT2. The values are whole, so
    // they convert exactly to the int arguments of re and im.
    const double a = 1, b = 2, c = 3, d = 4;
    // Port pair (0, 1): +Y12 at (IN1, OUT1), (IN2, OUT2); -Y12 at (IN1, OUT2), (IN2, OUT1).
    EXPECT_NEAR(host.re(a, c), 6e-3, 1e-15);
    EXPECT_NEAR(host.re(b, d), 6e-3, 1e-15);
    EXPECT_NEAR(host.re(a, d), -6e-3, 1e-15);
    EXPECT_NEAR(host.re(b, c), -6e-3, 1e-15);
    EXPECT_NEAR(host.im(a, c), 0.6e-3, 1e-15);
    EXPECT_NEAR(host.im(b, c), -0.6e-3, 1e-15);
    const double y[2][2] = {{3e-3, 6e-3}, {9e-3, 12e-3}};
    for (int r = 0; r < 4; ++r)
        for (int k = 0; k < 4; ++k) {
            // Terminals 0 and 2 are the positive ends of the ports, 1 and 3 the negative ones.
            // Equal ends give plus and opposite ends minus: r = 3, k = 0 is OUT2 against IN1, so
            // -y[1][0], or -9 mS.
            const double sign = (r % 2 == k % 2) ? 1.0 : -1.0;
            EXPECT_NEAR(host.re(r + 1, k + 1), sign * y[r / 2][k / 2], 1e-15) << r << k;
            EXPECT_NEAR(host.im(r + 1, k + 1), sign * y[r / 2][k / 2] / 10.0, 1e-15) << r << k;
        }
}

TEST_F(QuennetLibrary, DcLoadByModeAndDcParams) {
    GENmodel* m = model(kData + "/four.y2p");
    setText(m, "dcmethod", "extend");
    // With the second terminal of both ports on ground, the negative ends stamp into scratch and
    // the matrix keeps a plain 2 by 2 block on nodes 1 and 2.
    instance(m, {"in", "0", "out", "0"});
    ASSERT_EQ(setup(m), 0);
    ASSERT_TRUE(host.errors.empty()) << host.errors[0];
    const int in = 1, out = 2;
    // "extend": |Y| of the 1 kHz point, real, e.g. |1 + 0.1j| mS.
    const double g11 = std::hypot(1e-3, 0.1e-3), g21 = std::hypot(3e-3, 0.3e-3);
    struct Mode {
        uint32_t word;
        bool loads;
    };
    // Uic by itself does not stop the load, since the transient word carrying it still stamps.
    // Combined with TranOp it must leave the matrix at zero.
    const Mode modes[] = {{CktMode::DcOp, true},
                          {CktMode::TranOp, true},
                          {CktMode::Tran | CktMode::Uic, true},
                          {CktMode::TranOp | CktMode::Uic, false}};
    for (const Mode& md : modes) {
        dcLoad(m, md.word);
        EXPECT_NEAR(host.re(in, in), md.loads ? g11 : 0.0, 1e-15) << md.word;
        EXPECT_NEAR(host.re(out, in), md.loads ? g21 : 0.0, 1e-15) << md.word;
        EXPECT_EQ(host.im(in, in), 0.0);
    }

    // dcparams 2 mS, 0, 0, 2 mS replaces the extracted point.
    setDcParams(m, {2e-3, 0, 0, 2e-3});
    // Set-up runs again so that the newly set dcparams take effect for the next load.
    ASSERT_EQ(setup(m), 0);
    dcLoad(m, CktMode::DcOp);
    EXPECT_NEAR(host.re(in, in), 2e-3, 1e-15);
    // This entry was about 3.015 mS before, so zero shows that the given values replace the
    // extracted ones and are not added to them.
    EXPECT_NEAR(host.re(out, in), 0.0, 1e-15);
    EXPECT_NEAR(host.re(out, out), 2e-3, 1e-15);
    EXPECT_TRUE(host.errors.empty());
}

// --- refusals ------------------------------------------------------------------------

TEST_F(QuennetLibrary, SetUpRefusals) {
    struct Case {
        const char* what;
        std::string file;
        int ports;
        std::vector<double> dcparams;
        std::vector<std::string> errors;
    };
    // Each case expects exactly one message. The first two name an absent file and still expect
    // just the order message, so the order is judged before the file is opened. Two ports need 2 *
    // 2 = 4 dcparams, so three are refused.
    const Case cases[] = {
        {"no order", kData + "/absent.y2p", 0, {}, {"Model 'ymod': order must be 1 or greater"}},
        {"negative order", kData + "/absent.y2p", -3, {}, {"Model 'ymod': order must be 1 or greater"}},
        {"no file", "", 2, {}, {"Model 'ymod': no data file specified"}},
        {"three dcparams", kData + "/four.y2p", 2, {1e-3, 0, 0},
         {"Model 'ymod': expected 4 values for 'dcparams' parameter"}},
        {"file without records", kData + "/empty.y2p", 2, {}, {"Model 'ymod': error in data file: no data points"}},
        {"file absent", kData + "/absent.y2p", 2, {},
         {"Model 'ymod': error in data file: Cannot open data file " + kData + "/absent.y2p"}},
    };
    for (const Case& c : cases) {
        host.errors.clear();
        GENmodel* m = model(c.file);
        // The ports are set before the instance is bound, since binding compares the terminal
        // count with them. Errors were cleared earlier, so a complaint from binding would also
        // fail the case.
        setPorts(m, c.ports);
        if (!c.dcparams.empty()) setDcParams(m, c.dcparams);
        GENinstance* i = instance(m, {"a", "b", "c", "d"});
        // A refused set-up still returns 0. The refusal is visible through the reported error
        // alone.
        EXPECT_EQ(setup(m), 0) << c.what;
        EXPECT_EQ(host.errors, c.errors) << c.what;
        int count = -1;
        // The count can be asked for alone by passing null for the terminal list. There are two
        // terminals per port, and none for an order of 0 or -3.
        dev->DEVterminalInfo(&ckt, i, &count, nullptr);
        EXPECT_EQ(count, c.ports > 0 ? 2 * c.ports : 0) << c.what;
        // Whatever was refused, a load touches nothing it does not own.
        dcLoad(m, CktMode::DcOp);
        // Both helpers expect 0 from the device, so loading a refused model has to succeed
        // quietly.
        acLoad(m, 1e3);
    }
}

TEST_F(QuennetLibrary, TerminalsAgainstThePortCount) {
    GENmodel* m = model(kData + "/one.y1p");
    GENinstance* i = instance(m, {"in", "0"});
    // The two numbers count different things: 2 terminals were given, while 2 ports need 4.
    // Binding reports this but still returns 0, as instance() expects.
    EXPECT_EQ(host.errors, std::vector<std::string>{
                               "Instance 'U1': insufficient number of terminals (2) for number of ports defined in "
                               "model (2)"});
    // The missing terminals are on ground.
    for (int t = 2; t < 4; ++t) {
        int node = -1;
        dev->DEVterminalNode(&ckt, i, t, &node);
        EXPECT_EQ(node, 0);
    }
    int node = -1;
    dev->DEVterminalNode(&ckt, i, 4, &node);  // past the instance's terminals
    EXPECT_EQ(node, -1);

    // The ports become 1 after the instance was bound for 2: refused at set-up.
    host.errors.clear();
    setPorts(m, 1);
    ASSERT_EQ(setup(m), 0);
    EXPECT_EQ(host.errors,
              std::vector<std::string>{"Instance 'U1': model 'ymod' has 1 ports, but the instance was connected for 2"});
    // After the refusal at set-up the loads return 0 and stamp nothing, which differs from the
    // refusal at load time tested at the end.
    dcLoad(m, CktMode::DcOp);
    acLoad(m, 1e3);
    EXPECT_EQ(host.re(1, 1), 0.0);
    const char* terminals1[] = {"in", "0"};

    // Set up for 1 port, then bound for 2 again: nothing loads until the next set-up.
    host.errors.clear();
    const char* four[] = {"in", "0", "out", "0"};
    dev->DEVbindTerminals(&ckt, i, terminals1, 2);
    ASSERT_EQ(setup(m), 0);
    // Model and instance agree on 2 ports again, but the last set-up was for 1. Agreement alone is
    // not enough to load, and the load still returns 0.
    setPorts(m, 2);
    dev->DEVbindTerminals(&ckt, i, four, 4);
    dcLoad(m, CktMode::DcOp);
    EXPECT_EQ(host.re(1, 1), 0.0);
    EXPECT_EQ(host.re(2, 2), 0.0);
    setPorts(m, 1);

    // Bound again for 1 port, it loads: 1 mS.
    host.errors.clear();
    dev->DEVbindTerminals(&ckt, i, terminals1, 2);
    ASSERT_EQ(setup(m), 0);
    EXPECT_TRUE(host.errors.empty());
    dcLoad(m, CktMode::DcOp);
    EXPECT_NEAR(host.re(1, 1), 1e-3, 1e-15);

    // Stepped to 2 ports after that set-up (as a sweep does between points):
    // both loads refuse with the host's E_BADPARM and touch nothing.
    setPorts(m, 2);
    // dcLoad and acLoad cannot be used here because they expect 0. The loop therefore clears the
    // matrix and sets the mode itself, then checks for 107.
    for (bool ac : {false, true}) {
        host.errors.clear();
        host.clearMatrix();
        ckt.mode = ac ? CktMode::Ac : CktMode::DcOp;
        ckt.omega = 2.0 * std::numbers::pi * 1e3;
        EXPECT_EQ(ac ? dev->DEVacLoad(m, &ckt) : dev->DEVload(m, &ckt), 107) << ac;
        EXPECT_EQ(host.errors,
                  std::vector<std::string>{"Instance 'U1': model 'ymod' has 2 ports, but the instance was connected for 1"});
        EXPECT_EQ(host.re(1, 1), 0.0);
    }
}

}  // namespace
