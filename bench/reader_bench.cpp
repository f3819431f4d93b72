// Reading and building netlists: flat resistor ladders of 10^5 to 10^6
// lines, and subcircuit hierarchies that expand to 10^5 and 10^6 resistors.
// Time and memory should both grow linearly, so the figures per device
// should hold still from the smallest to the largest size:
//   us/device      wall time of reading and building, per device
//   free_ms        time to delete the built deck and its circuit
//   heap_MB        heap in use held by the build (the C allocator's count,
//                  so blocks freed by an earlier case do not hide it)
//   B/device       heap_MB per device
//   rss_MB         growth of the resident set (0 once an earlier, larger
//                  case has left the pages behind)
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktNodes.h"
#include "Ri/RiBuild.h"

namespace {

// The decks of this run, removed when the program ends.
class Decks {
public:
    Decks() : folder_(std::filesystem::temp_directory_path() / ("halvern-reader-bench-" + std::to_string(getpid()))) {
        std::filesystem::create_directories(folder_);
    }
    ~Decks() {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    std::filesystem::path file(const std::string& name) const { return folder_ / name; }

private:
    std::filesystem::path folder_;
};

const Decks& decks() {
    static const Decks d;
    return d;
}

double residentBytes() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

double heapBytes() {
    const struct mallinfo2 m = mallinfo2();
    return static_cast<double>(m.uordblks + m.hblkhd);
}

std::string flatNetlist(long n) {
    const auto path = decks().file("flat-" + std::to_string(n) + ".cir");
    if (!std::filesystem::exists(path)) {
        std::ofstream out(path);
        out << "flat ladder\nV1 n0 0 DC 1\n";
        for (long i = 0; i < n; ++i) out << "R" << i << " n" << i << " n" << i + 1 << " 1k\n";
        out << "Rend n" << n << " 0 1k\n.end\n";
    }
    return path.string();
}

// `levels` levels of ten instances over a leaf of ten resistors (five of
// them with an expression value): 10^(levels + 1) devices.
std::string hierarchyNetlist(int levels) {
    const auto path = decks().file("hierarchy-" + std::to_string(levels) + ".cir");
    if (!std::filesystem::exists(path)) {
        std::ofstream out(path);
        out << "hierarchy\n.subckt l0 a b\n";
        for (int i = 0; i < 5; ++i) out << "R" << i << " a m" << i << " {1k}\nRb" << i << " m" << i << " b 1\n";
        out << ".ends\n";
        for (int level = 1; level <= levels; ++level) {
            out << ".subckt l" << level << " a b\n";
            for (int i = 0; i < 10; ++i) out << "X" << i << " a b l" << level - 1 << "\n";
            out << ".ends\n";
        }
        out << "V1 in 0 DC 1\nXtop in 0 l" << levels << "\n.end\n";
    }
    return path.string();
}

void readAndBuild(benchmark::State& state, const std::string& path) {
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        const double rssBefore = residentBytes();
        const double heapBefore = heapBytes();
        const auto begin = Clock::now();
        auto* b = new RiBuild(ri_BuildNetlistFile(path));
        const double buildUs = std::chrono::duration<double, std::micro>(Clock::now() - begin).count();
        const double heapAfter = heapBytes();
        const double rssAfter = residentBytes();
        state.PauseTiming();
        if (!b->ok) state.SkipWithError(b->messages().substr(0, 200).c_str());
        long devices = 0;
        for (int t = 0; b->deck && t < b->deck->circuit()->deviceTypeCount; ++t)
            for (GENmodel* m = b->deck->circuit()->models[t]; m; m = m->next)
                for (GENinstance* i = m->firstInstance; i; i = i->next) ++devices;
        state.counters["devices"] = static_cast<double>(devices);
        state.counters["nodes"] = b->deck ? ckt_GetNodeCount(b->deck->circuit()) : 0;
        state.counters["heap_MB"] = (heapAfter - heapBefore) / 1e6;
        state.counters["B/device"] = devices ? (heapAfter - heapBefore) / static_cast<double>(devices) : 0.0;
        state.counters["rss_MB"] = (rssAfter - rssBefore) / 1e6;
        state.counters["us/device"] = devices ? buildUs / static_cast<double>(devices) : 0.0;
        const auto start = Clock::now();
        delete b;
        state.counters["free_ms"] = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        state.ResumeTiming();
    }
}

void BM_FlatResistorLines(benchmark::State& state) { readAndBuild(state, flatNetlist(state.range(0))); }
BENCHMARK(BM_FlatResistorLines)->Arg(100000)->Arg(300000)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_Hierarchy(benchmark::State& state) { readAndBuild(state, hierarchyNetlist(static_cast<int>(state.range(0)))); }
BENCHMARK(BM_Hierarchy)->Arg(4)->Arg(5)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
