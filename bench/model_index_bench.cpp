// Model library indexes over generated libraries of 10^4 and 10^5
// definitions: building from the files, loading from the index file, and
// lookups (the table has a fixed 1001 chains, so large libraries pay for
// longer chains).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "Mod/ModIndex.h"

namespace fs = std::filesystem;

namespace {

// Accepts every type name and reports kind 2 with suffix 0, the same 2 and 0 that BM_Lookup passes
// to find. The letter is optional, so a null pointer is allowed there, while kind and suffix are
// written unconditionally.
bool lookupType(const char*, int* kind, char* letter, int* suffix) {
    *kind = 2;
    *suffix = 0;
    if (letter) *letter = 'q';
    return true;
}

// Ten files of n/10 models each, with continuation lines, in a folder of
// its own; the data folder (index files, user table) beside it.
struct Libraries {
    fs::path root;
    std::string pattern;
    explicit Libraries(int n) {
        // The process id and n keep concurrent runs and the different sizes in separate folders;
        // the removal that follows clears what an earlier process with the same id may have left.
        root = fs::temp_directory_path() / ("halvern-modbench-" + std::to_string(::getpid()) + "-" + std::to_string(n));
        fs::remove_all(root);
        fs::create_directories(root / "lib");
        for (int f = 0; f < 10; ++f) {
            std::ofstream out(root / "lib" / ("lib" + std::to_string(f) + ".lib"));
            // File f takes every tenth number starting at f, so file 3 defines Q3, Q13, Q23 and so
            // on. Each number below n lands in exactly one file, which gives the n entries
            // BM_LoadIndexFile checks for.
            for (int i = f; i < n; i += 10)
                out << "* model " << i << "\n.model Q" << i << " npn(is=1e-15 bf=100\n+ vaf=50 rb=10)\n";
        }
        pattern = (root / "lib/*.lib").string();
        setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        ModBindingServices s;
        s.lookupModelType = lookupType;
        mod_SetBindingServices(s);
    }
    ~Libraries() { fs::remove_all(root); }
    // Drops the state held in memory as well as the files on disk, so that the next
    // mod_GetLibraryIndex has neither to reuse and must read the libraries again.
    void freshDataFolder() {
        mod_FreeLibraryIndexes();
        mod_UserModelTable().reset();
        fs::remove_all(root / "data");
    }
};

void BM_BuildIndex(benchmark::State& state) {
    Libraries libs(int(state.range(0)));
    NullMessageHandler quiet;
    for (auto _ : state) {
        state.PauseTiming();
        libs.freshDataFolder();
        state.ResumeTiming();
        benchmark::DoNotOptimize(mod_GetLibraryIndex(libs.pattern.c_str(), false, quiet));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BuildIndex)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_LoadIndexFile(benchmark::State& state) {
    Libraries libs(int(state.range(0)));
    NullMessageHandler quiet;
    libs.freshDataFolder();
    // An untimed first call builds the index and leaves its file in the data folder. The loop then
    // frees only the indexes in memory, as calling freshDataFolder there would delete that file
    // and time a rebuild.
    mod_GetLibraryIndex(libs.pattern.c_str(), false, quiet);
    for (auto _ : state) {
        state.PauseTiming();
        mod_FreeLibraryIndexes();
        state.ResumeTiming();
        ModelIndex* ix = mod_GetLibraryIndex(libs.pattern.c_str(), false, quiet);
        if (ix->entries.count() != state.range(0)) state.SkipWithError("index not loaded whole");
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LoadIndexFile)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_Lookup(benchmark::State& state) {
    const int n = int(state.range(0));
    Libraries libs(n);
    NullMessageHandler quiet;
    libs.freshDataFolder();
    ModelIndex* ix = mod_GetLibraryIndex(libs.pattern.c_str(), false, quiet);
    int i = 0;
    for (auto _ : state) {
        IndexLocation loc;
        int pins = 0;
        const std::string name = "Q" + std::to_string((i++ * 7919) % n);
        if (!ix->find(name.c_str(), 2, 0, 1, loc, nullptr, &pins, quiet)) state.SkipWithError("not found");
    }
    // One lookup per iteration, so unlike the other two benchmarks the count is not multiplied by
    // n.
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Lookup)->Arg(10000)->Arg(100000);

}  // namespace
