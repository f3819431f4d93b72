// Reading and building netlists: flat resistor ladders of 10^5 and 10^6
// lines, and a subcircuit hierarchy that expands to 10^6 resistors. Time
// and the resident memory the build holds should both grow linearly.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktNodes.h"
#include "Ri/RiBuild.h"

namespace {

std::filesystem::path benchFile(const std::string& name) {
    return std::filesystem::temp_directory_path() / ("halvern-reader-bench-" + std::to_string(getpid()) + "-" + name);
}

// Resident memory in bytes now.
double residentBytes() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

std::string flatNetlist(long n) {
    const auto path = benchFile("flat-" + std::to_string(n) + ".cir");
    if (!std::filesystem::exists(path)) {
        std::ofstream out(path);
        out << "flat ladder\nV1 n0 0 DC 1\n";
        for (long i = 0; i < n; ++i) out << "R" << i << " n" << i << " n" << i + 1 << " 1k\n";
        out << "Rend n" << n << " 0 1k\n.end\n";
    }
    return path.string();
}

// Five levels of ten instances over a leaf of ten resistors (five of them
// with an expression value): 10^6 devices.
std::string hierarchyNetlist() {
    const auto path = benchFile("hierarchy.cir");
    if (!std::filesystem::exists(path)) {
        std::ofstream out(path);
        out << "hierarchy\n.subckt l0 a b\n";
        for (int i = 0; i < 5; ++i) out << "R" << i << " a m" << i << " {1k}\nRb" << i << " m" << i << " b 1\n";
        out << ".ends\n";
        for (int level = 1; level <= 5; ++level) {
            out << ".subckt l" << level << " a b\n";
            for (int i = 0; i < 10; ++i) out << "X" << i << " a b l" << level - 1 << "\n";
            out << ".ends\n";
        }
        out << "V1 in 0 DC 1\nXtop in 0 l5\n.end\n";
    }
    return path.string();
}

void readAndBuild(benchmark::State& state, const std::string& path) {
    for (auto _ : state) {
        const double before = residentBytes();
        RiBuild b = ri_BuildNetlistFile(path);
        const double after = residentBytes();
        if (!b.ok) state.SkipWithError(b.messages().substr(0, 200).c_str());
        long devices = 0;
        for (int t = 0; b.deck && t < b.deck->circuit()->deviceTypeCount; ++t)
            for (GENmodel* m = b.deck->circuit()->models[t]; m; m = m->next)
                for (GENinstance* i = m->firstInstance; i; i = i->next) ++devices;
        state.counters["devices"] = static_cast<double>(devices);
        state.counters["nodes"] = b.deck ? ckt_GetNodeCount(b.deck->circuit()) : 0;
        state.counters["MB"] = (after - before) / 1e6;
        state.counters["bytes_per_device"] = devices ? (after - before) / static_cast<double>(devices) : 0.0;
    }
}

void BM_FlatResistorLines(benchmark::State& state) { readAndBuild(state, flatNetlist(state.range(0))); }
BENCHMARK(BM_FlatResistorLines)->Arg(100000)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_HierarchyOfAMillion(benchmark::State& state) { readAndBuild(state, hierarchyNetlist()); }
BENCHMARK(BM_HierarchyOfAMillion)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
