// Commands and the script function of the engine shell: configuration
// location, the "PostInit" step, named timers, closing the engine, heap
// statistics, opening and closing a project, and the engine's version text.
#include "Main/Main.h"
#include "Mod/ModIndex.h"

#include "output/Project.h"

#include "platform/brismol/ArgSwitch.h"
#include "platform/brismol/Config.h"
#include "platform/brismol/Hooks.h"
#include "platform/brismol/Memory.h"
#include "platform/brismol/MessageHandler.h"
#include "platform/brismol/Streams.h"
#include "platform/brismol/Timer.h"
#include "platform/frandel/Qrl.h"
#include "platform/gorlith/FuncDef.h"

#include <cstring>
#include <malloc.h>

namespace {

constexpr int kVersionMajor = 3;
constexpr int kVersionMinor = 5;
constexpr char kVersionLetter = 'a';
constexpr const char* kProductWord = "Halvern";

// Usage check of a command that needs its one word; nonzero (usage shown)
// when the word is missing or the words are wrong.
int checkOneWord(const WordArray& words, const char* command, const char* usage, MessageHandler& mh) {
    if (qrl_CheckUsage(words.count(), words.getWord(0).c_str(), command, usage, mh)) return 1;
    if (words.count() == 0) {
        // Without the word there is nothing to act on.
        qrl_CheckUsage(-1, "", command, usage, mh);
        return 1;
    }
    return 0;
}

int setConfigLocationCommand(int argc, char** argv, MessageHandler& mh, bool) {
    WordArray words(argc, argv);
    if (checkOneWord(words, argv[0], "<location>", mh)) return 1;
    main_SetConfigLocation(words.getWord(0).c_str());
    executeAutoFunction("ChangeConfigLoc");
    return 0;
}

int optionsInitialisedCommand(int, char**, MessageHandler&, bool) {
    static KzTimer timer("OptionsInitialised");
    timer.start();
    executeAutoFunction("PostInit");
    timer.stop();
    return 0;
}

int displayVudTimersCommand(int argc, char** argv, MessageHandler& mh, bool) {
    ArgSwitch file(argc, argv, "file", 1, false, false);
    WordArray words(argc, argv);
    if (qrl_CheckUsage(words.count(), words.getWord(0).c_str(), argv[0], "[/file <filename>]", mh)) return 1;
    if (file.isPresent()) {
        kzfstream out(file.getValue(0).c_str(), kzfstream::Write);
        if (out.isOpen()) {
            KzTimer::print(out);
            return 0;
        }
    }
    // No file asked for, or it did not open: the console.
    kzstdstream console;
    KzTimer::print(console);
    return 0;
}

int clearVudTimersCommand(int, char**, MessageHandler&, bool) {
    KzTimer::clearKzTimers();
    return 0;
}

int closeSimulatorCommand(int, char**, MessageHandler&, bool) {
    main_QuitApplication();
    return 0;
}

// The used blocks, their bytes and the largest of them come from the engine
// allocator, which keeps its own book; the free blocks and their bytes are
// the C library's. Each pair is from one source, so a count never stands
// beside a byte total of other blocks (a sanitizer's allocator reports no
// C-library figures at all). glibc records no sizes of its free blocks and
// has no heap consistency check, so the largest free block cannot be told:
// the last line says so rather than let a 0 pass for a figure.
int showVudHeapInfoCommand(int, char**, MessageHandler&, bool) {
    struct mallinfo2 mi = mallinfo2();
    const EngineHeapFigures engine = sp_GetEngineHeapFigures();
    const long usedCount = engine.blocks;
    const long freeCount = long(mi.ordblks + mi.smblks);
    const long usedBytes = engine.bytes;
    const long freeBytes = long(mi.fordblks);
    const long largestUsed = engine.largestBlock;
    const long largestFree = 0;
    kz_printf("Allocated blocks:           %ld\n", usedCount);
    kz_printf("Free blocks:                %ld\n", freeCount);
    kz_printf("Allocated bytes:            %ld\n", usedBytes);
    kz_printf("Free bytes:                 %ld\n", freeBytes);
    kz_printf("Largest allocated block:    %ld\n", largestUsed);
    kz_printf("Largest free block:         %ld\n", largestFree);
    kz_printf("Total bytes in global heap: %ld\n", usedBytes + freeBytes);
    kz_printf(
        "Allocated blocks, allocated bytes and the largest allocated block count the engine allocator's "
        "blocks only; free blocks and free bytes are the C library's, which does not record the sizes of "
        "its free blocks, so the largest free block is not known.\n");
    return 0;
}

int vudOpenProjectCommand(int argc, char** argv, MessageHandler& mh, bool) {
    WordArray words(argc, argv);
    if (checkOneWord(words, argv[0], "<project-file>", mh)) return 1;
    // A project that does not open is reported by the result alone.
    int status = 0;
    fe_OpenProject(words.getWord(0).c_str(), &status, false);
    return status != 0 ? 1 : 0;
}

int vudCloseProjectCommand(int, char**, MessageHandler&, bool) {
    int status = 0;
    fe_CloseProject(&status);
    return status != 0 ? 1 : 0;
}

int getVudConfigLocFunction(const FuncArgs&, FuncResult& result, void*, MessageHandler&) {
    JString location = cfgman_GetConfigLocation().getString();
    char** slots = result.makeString(1);
    slots[0] = location.detach();
    return 0;
}

QrlCommandDef setConfigLocationDef("_SetConfigLocation", setConfigLocationCommand, 8, __FILE__, __LINE__);
QrlCommandDef optionsInitialisedDef("_OptionsInitialised", optionsInitialisedCommand, 8, __FILE__, __LINE__);
QrlCommandDef displayVudTimersDef("DisplayVudTimers", displayVudTimersCommand, 8, __FILE__, __LINE__);
QrlCommandDef clearVudTimersDef("ClearVudTimers", clearVudTimersCommand, 8, __FILE__, __LINE__);
QrlCommandDef closeSimulatorDef("CloseSimulator", closeSimulatorCommand, 9, __FILE__, __LINE__);
QrlCommandDef showVudHeapInfoDef("ShowVudHeapInfo", showVudHeapInfoCommand, 8, __FILE__, __LINE__);
QrlCommandDef vudOpenProjectDef("_VudOpenProject", vudOpenProjectCommand, 8, __FILE__, __LINE__);
QrlCommandDef vudCloseProjectDef("_VudCloseProject", vudCloseProjectCommand, 8, __FILE__, __LINE__);

FuncInfo getVudConfigLocInfo = {"GetVudConfigLoc", {0}, funcArgCounts(0, 0), getVudConfigLocFunction, 256, {}};
FuncDef getVudConfigLocDef(getVudConfigLocInfo);

}  // namespace

JString main_GetVersionString() {
    JString text;
    text.sprintf("%d.%02d%c", kVersionMajor, kVersionMinor, kVersionLetter);
    return text;
}

void main_GetProductAndVersion(JString& product, JString& version) {
    product = kProductWord;
    version = main_GetVersionString();
}

namespace {
// Index files record the program that wrote them.
struct InstallIndexProduct {
    InstallIndexProduct() { mod_SetProductAndVersion(kProductWord, main_GetVersionString().c_str()); }
} installIndexProduct;
}  // namespace
