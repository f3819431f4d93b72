// The check for imports behind WriteImportedModels.
#include "Fte/ImportedModels.h"

#include "Fte/Simulation.h"
#include "platform/brismol/Paths.h"

bool fte_CheckNetlistForImports(const std::string& netlistPath, FILE* stream, MessageHandler& mh) {
    RunRequest request;
    request.netlistPath = sp_GetFullPath(netlistPath.c_str()).c_str();
    Simulation* run = Simulation::create(request);
    if (!run) return false;
    run->importStream = stream;
    int result = run->start(mh, true);
    if (result == RunOk) result = run->checkOnly(mh);
    // The run remains the current one after this call, so it must not keep a stream the caller may
    // close.
    run->importStream = nullptr;
    NetlistDeck* deck = run->deck();
    if (!deck) return false;
    // Files are written even after a failed start or check, provided a deck exists; the answer is
    // still false then.
    const bool filesWritten = deck->writeImportedFiles(stream);
    return result == RunOk && filesWritten;
}
