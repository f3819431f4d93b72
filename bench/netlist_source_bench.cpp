// Reading flat netlists of resistor lines through the file source: the
// time per line must stay flat from 10^5 to 10^6 lines (linear reading),
// and so must the memory per line.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

#include "netlist/Source.h"
#include "netlist/Subckt.h"
#include "platform/brismol/Paths.h"

namespace {

std::string writeDeck(int lines) {
    const std::string path = sp_GetTempPath().str() + "/netlist_source_bench_" + std::to_string(getpid()) + "_" +
                             std::to_string(lines) + ".cir";
    FILE* f = std::fopen(path.c_str(), "w");
    std::fprintf(f, "flat resistor chain\n");
    for (int i = 0; i < lines; ++i) {
        // Every tenth line continued, every hundredth a comment.
        if (i % 100 == 0) std::fprintf(f, "* section %d\n", i);
        if (i % 10 == 0)
            std::fprintf(f, "R%d n%d n%d 1k ; part %d\n+ tc1=0.001\n", i, i, i + 1, i);
        else
            std::fprintf(f, "R%d n%d n%d 1k\n", i, i, i + 1);
    }
    std::fprintf(f, ".op\n.end\n");
    std::fclose(f);
    return path;
}

long maxRssKb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

void ReadFlatDeck(benchmark::State& state) {
    const int lines = static_cast<int>(state.range(0));
    const std::string path = writeDeck(lines);
    long read = 0;
    for (auto _ : state) {
        FileSource source(path.c_str());
        NetlistLine line;
        read = 0;
        while (source.next(line)) ++read;
        benchmark::DoNotOptimize(read);
    }
    std::remove(path.c_str());
    state.counters["lines"] = static_cast<double>(read);
    state.counters["ns_per_line"] = benchmark::Counter(static_cast<double>(read) * state.iterations(),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["max_rss_kb"] = static_cast<double>(maxRssKb());
}

BENCHMARK(ReadFlatDeck)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// A library of N subcircuit definitions collected for pass one, then one
// look-up per definition: the time per definition must stay flat.
void CollectDefinitions(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    std::vector<JString> lines;
    for (int i = 0; i < count; ++i) {
        lines.emplace_back(JString::format(".subckt cell%d a b params: r=1k", i));
        lines.emplace_back("R1 a b {r}");
        lines.emplace_back(".ends");
    }
    for (auto _ : state) {
        StringListSource source(lines, "lib.cir");
        SubcktCollector collector;
        while (NetlistLinePtr line = source.next()) collector.take(line);
        collector.finish();
        int found = 0;
        for (int i = 0; i < count; ++i) found += collector.find(JString::format("CELL%d", i).c_str()) != nullptr;
        benchmark::DoNotOptimize(found);
    }
    state.counters["ns_per_definition"] = benchmark::Counter(static_cast<double>(count) * state.iterations(),
                                                             benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(CollectDefinitions)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
