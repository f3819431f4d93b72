// The temperature step of every MOSFET type over several models: each
// model's nominal-temperature values reach its own instances only, and a
// model that fails its checks leaves its instances untouched while the
// models after it are still worked.
#include <cmath>
#include <ostream>
#include <string>

#include "SemiTestCircuit.h"
#include "devices/semi/Mos3.h"
#include "devices/semi/MosCommon.h"
#include "devices/semi/Vmos.h"

namespace {

struct TypeCase {
    const char* type;
    // Model parameters that fail the model's checks; null where none can.
    const char* failKeyword;
    double failValue;
    double (*beta)(GENinstance*);  // the instance's transconductance at its temperature
};

void PrintTo(const TypeCase& c, std::ostream* os) { *os << c.type; }

double mosBeta(GENinstance* g) { return reinterpret_cast<MosInstance*>(g)->tTransconductance; }
double mos3Beta(GENinstance* g) { return reinterpret_cast<Mos3Instance*>(g)->tTransconductance; }
double vmosBeta(GENinstance* g) { return reinterpret_cast<VmosInstance*>(g)->tTransconductance; }

class MosTemperature : public SemiTestCircuit, public ::testing::WithParamInterface<TypeCase> {};

// kp scales as (T / tnom)^-1.5: a model measured at 127 C and used at 27 C
// has ratio = 300.15 / 400.15 and beta = kp / ratio^1.5 = 1.5394e-4 * kp.
TEST_P(MosTemperature, EachModelsValuesReachOnlyItsInstances) {
    const TypeCase& c = GetParam();
    const double kp = 2e-5;
    GENmodel* room = model(c.type, "room");
    GENmodel* bad = c.failKeyword ? model(c.type, "bad") : nullptr;
    GENmodel* hot = model(c.type, "hot");
    for (GENmodel* m : {room, bad, hot}) {
        if (!m) continue;
        ASSERT_EQ(setModelParam(m, "kp", kp), 0);
        if (std::string(c.type) == "MOS1") {
            ASSERT_EQ(setModelParam(m, "tox", 1e-7), 0);
        }
    }
    ASSERT_EQ(setModelParam(hot, "tnom", 127.0), 0);
    if (bad) {
        ASSERT_EQ(setModelParam(bad, c.failKeyword, c.failValue), 0);
    }
    GENinstance* mRoom = instance(room, "Mroom", {"d", "g", "0", "0"});
    GENinstance* mBad = bad ? instance(bad, "Mbad", {"d", "g", "0", "0"}) : nullptr;
    GENinstance* mHot = instance(hot, "Mhot", {"d", "g", "0", "0"});

    ASSERT_EQ(setup(c.type), 0);
    EXPECT_EQ(temperature(c.type), 0);

    const double ratio = 300.15 / 400.15;
    EXPECT_NEAR(c.beta(mRoom), kp, 1e-12 * kp);
    EXPECT_NEAR(c.beta(mHot), kp / (ratio * std::sqrt(ratio)), 1e-12 * kp);
    const auto errors = messages(false);
    if (mBad) {
        EXPECT_EQ(c.beta(mBad), 0.0);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0], "Model 'bad': NSUB parameter < NI");
    } else {
        EXPECT_TRUE(errors.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Types, MosTemperature,
                         ::testing::Values(TypeCase{"MOS1", "nsub", 1e10, mosBeta},
                                           TypeCase{"MOS2", "nsub", 1e9, mosBeta},
                                           TypeCase{"MOS3", "nsub", 1e9, mos3Beta},
                                           TypeCase{"VMOS", nullptr, 0.0, vmosBeta}),
                         [](const ::testing::TestParamInfo<TypeCase>& info) { return std::string(info.param.type); });

}  // namespace
