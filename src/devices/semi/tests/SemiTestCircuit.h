// Fixture for the semiconductor models: the device test circuit solved by the
// engine's set-up, precalculation and operating-point passes, with the
// small-signal pass and AC load called directly on the solved point.
#pragma once

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "Ckt/CktOptions.h"
#include "Ckt/CktMode.h"
#include "analysis/CktLoad.h"
#include "analysis/CktSetup.h"
#include "analysis/JobRunState.h"
#include "analysis/Jobs.h"
#include "analysis/Newton.h"
#include "analysis/OpSolver.h"
#include "analysis/OutputServices.h"
#include "analysis/Transient.h"
#include "platform/brismol/JString.h"
#include "devices/tests/DeviceTestCircuit.h"

class SemiTestCircuit : public DeviceTestCircuit {
public:
    void TearDown() override {
        ana_SetOutputServices(AnalysisOutputServices());
        if (ckt) ckt_DeleteCircuit(ckt);
        ckt = nullptr;
    }

    GENinstance* two(const char* type, const char* name, const char* p, const char* n, const char* keyword,
                     double value) {
        GENinstance* inst = instance(model(type, type), name, {p, n});
        if (inst) {
            EXPECT_EQ(setParam(inst, keyword, value), 0) << name;
        }
        return inst;
    }

    // Set-up and temperature; the code of the first that fails.
    int prepare() {
        if (int rc = num_DeviceSetupPass(ckt)) return rc;
        return num_DevicePrecalc(ckt);
    }

    void solve() {
        ASSERT_EQ(prepare(), 0);
        ckt->analysisKind = 1;
        ASSERT_EQ(num_FirstOperatingPoint(ckt, NewtonMode::DcOp, ckt->options->itl1), 0);
        EXPECT_TRUE(messages(false).empty());
    }

    // Output services that hand each point written to writePoint and keep
    // nothing else; TearDown puts the defaults back.
    static void captureOutputPoints(decltype(AnalysisOutputServices::writePoint) writePoint) {
        static int output;
        AnalysisOutputServices out;
        out.openOutput = [](OutputRequest* r) {
            r->output = reinterpret_cast<AnalysisOutput*>(&output);
            return 0;
        };
        out.writePoint = writePoint;
        out.closeOutput = [](AnalysisOutput*, AnalysisLineRecord*) { return 0; };
        out.finishOutputKeep = [](AnalysisOutput*, AnalysisLineRecord*) { return 0; };
        ana_SetOutputServices(out);
    }

    // A transient job of that stop time and step, set up and run; the code of
    // the first pass that fails.
    int runTransient(double tstop, double tstep, bool uic = false) {
        JOB* job = nullptr;
        EXPECT_EQ(ana_CreateJob(ckt, "tran", JString("tran"), &job, nullptr), 0);
        ParamValue v(tstop);
        EXPECT_EQ(ana_SetJobParam(job, TRAN_TSTOP, &v), 0);
        v = ParamValue(tstep);
        EXPECT_EQ(ana_SetJobParam(job, TRAN_TSTEP, &v), 0);
        v = ParamValue(uic ? 1.0 : 0.0);
        EXPECT_EQ(ana_SetJobParam(job, TRAN_UIC, &v), 0);
        int code = num_DeviceSetupPass(ckt);
        if (code) return code;
        ckt->analysisKind = AnalysisKindTran;
        code = num_DevicePrecalc(ckt);
        if (code == 0) code = ana_TranPrepare(ckt, nullptr);
        if (code == 0) code = num_TranInitPass(ckt);
        JobRunState state;
        if (code == 0) code = ana_TranRun(ckt, &state);
        return code;
    }

    // Makes a MOSFET model p-channel.
    void makePChannel(GENmodel* m) {
        IFparm* row = nullptr;
        ASSERT_TRUE(dev_FindModelParam("pmos", m, &row));
        ParamValue flag;
        flag.kind = PV_KIND_INTEGER;
        flag.scalar.integer = 1;
        ASSERT_EQ(ckt_SetModelParam(ckt, m, row->paramId, &flag, 0, -1), 0);
    }

    int setFlag(GENinstance* inst, const char* keyword, int32_t value) {
        IFparm* p = nullptr;
        EXPECT_TRUE(dev_FindInstanceParam(keyword, ckt_InstanceType(inst), &p)) << keyword;
        if (!p) return -1;
        ParamValue v;
        v.kind = PV_KIND_INTEGER;
        v.scalar.integer = value;
        return ckt_SetInstanceParam(ckt, inst, p->paramId, &v, -1);
    }

    // The small-signal pass at the solved point, then the complex solution
    // at angular frequency omega into rhs (real) and irhs (imaginary).
    void acSolve(double omega) {
        NewtonMode small;
        small.analysis = NewtonMode::DcOp;
        small.initialisation = NewtonMode::SmallSignal;
        ASSERT_EQ(num_LoadCircuit(ckt, false, small), 0);
        ckt->omega = omega;
        ckt->analysisKind = 3;
        ASSERT_NE(ckt->irhs, nullptr);
        ASSERT_EQ(num_AcLoadAndFactor(ckt), 0);
        ASSERT_EQ(num_AcSolve(ckt), 0);
    }
    // The currents a device type takes from the equations eqs at the node
    // voltages in rhsOld: its stamp J v - b, which is exact at that point.
    std::vector<double> deviceCurrents(const char* typeName, const std::vector<int>& eqs) {
        mat_Clear(ckt->matrix);
        for (auto& x : rhs) x = 0.0L;
        ckt->mode = CktMode::DcOp | CktMode::InitNormal;
        EXPECT_EQ(load(typeName), 0);
        std::vector<double> out;
        for (int r : eqs) {
            double i = -static_cast<double>(rhs[r]);
            for (int c : eqs) i += element(r, c) * static_cast<double>(rhsOld[c]);
            out.push_back(i);
        }
        return out;
    }

    // Every Jacobian entry of the type's stamp among eqs against central
    // differences of deviceCurrents; voltages as set in rhsOld (after
    // allocVectors). A first load puts the states at the point, so the tiny
    // steps are never limited.
    void expectJacobianMatchesDifferences(const char* typeName, const std::vector<int>& eqs, double tol) {
        deviceCurrents(typeName, eqs);
        deviceCurrents(typeName, eqs);
        std::vector<std::vector<double>> J(eqs.size(), std::vector<double>(eqs.size()));
        for (size_t i = 0; i < eqs.size(); ++i)
            for (size_t j = 0; j < eqs.size(); ++j) J[i][j] = element(eqs[i], eqs[j]);
        const double h = 1e-5;
        for (size_t j = 0; j < eqs.size(); ++j) {
            const long double base = rhsOld[eqs[j]];
            rhsOld[eqs[j]] = base + h;
            const auto up = deviceCurrents(typeName, eqs);
            rhsOld[eqs[j]] = base - h;
            const auto down = deviceCurrents(typeName, eqs);
            rhsOld[eqs[j]] = base;
            for (size_t i = 0; i < eqs.size(); ++i) {
                const double fd = (up[i] - down[i]) / (2 * h);
                EXPECT_NEAR(J[i][j], fd, tol * std::fabs(fd) + 1e-10) << "row " << eqs[i] << " col " << eqs[j];
            }
        }
    }

    double acRe(const char* name) { return static_cast<double>(ckt->rhs[node(name)]); }
    double acIm(const char* name) { return static_cast<double>(ckt->irhs[node(name)]); }

    double v(const char* name) { return static_cast<double>(ckt->rhsOld[node(name)]); }

    // The small-signal pass at the solved point, then a fresh AC matrix at
    // angular frequency omega; elements read back through element().
    void acMatrix(const char* typeName, double omega) {
        ckt->mode = CktMode::DcOp | CktMode::InitSmallSig;
        ASSERT_EQ(load(typeName), 0);
        mat_ClearComplex(ckt->matrix);
        ckt->mode = CktMode::Ac;
        ckt->omega = omega;
        ASSERT_EQ(acLoad(typeName), 0);
    }
};

// Root of a monotonic f on [lo, hi] by bisection to the last bit.
inline double bisect(const std::function<double(double)>& f, double lo, double hi) {
    double flo = f(lo);
    for (int i = 0; i < 200; ++i) {
        double mid = 0.5 * (lo + hi);
        if (mid == lo || mid == hi) break;
        double fm = f(mid);
        if ((fm < 0) == (flo < 0)) {
            lo = mid;
            flo = fm;
        } else {
            hi = mid;
        }
    }
    return 0.5 * (lo + hi);
}

inline constexpr double kVt27 = 0.02586418638455146;  // kT/q at 27 degrees Celsius
