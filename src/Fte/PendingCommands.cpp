// The one first-in, first-out queue of command lines. A line is taken out
// of the queue before it runs, so lines queued while it runs (or by a
// nested drain) run after it, in the order they were appended.
#include "Fte/Fte.h"

#include "Ckt/ExtSim.h"
#include "platform/brismol/StringList.h"
#include "platform/frandel/Qrl.h"

#include <clocale>

namespace {

struct PendingCommandQueue {
    std::vector<JString> lines = std::vector<JString>(10);
    int readIndex = 0;
    int writeIndex = -1;

    bool empty() const { return readIndex == writeIndex + 1; }

    void append(const char* text) {
        JString line(text);
        const int pending = writeIndex - readIndex + 1;
        if (readIndex > 32 && pending > 0 && readIndex / pending > 2) {
            for (int i = readIndex; i <= writeIndex; ++i) {
                lines[size_t(i - readIndex)] = std::move(lines[size_t(i)]);
                lines[size_t(i)] = JString();
            }
            writeIndex -= readIndex;
            readIndex = 0;
        }
        ++writeIndex;
        if (size_t(writeIndex) >= lines.size()) lines.resize(size_t(writeIndex) + 10);
        lines[size_t(writeIndex)] = std::move(line);
    }

    JString take() {
        JString line = std::move(lines[size_t(readIndex)]);
        lines[size_t(readIndex)] = JString();
        if (readIndex == writeIndex) {
            readIndex = 0;
            writeIndex = -1;
        } else {
            ++readIndex;
        }
        return line;
    }
};

PendingCommandQueue& queue() {
    static PendingCommandQueue q;
    return q;
}

}  // namespace

void fte_EnqueueCommand(const char* commandLine) { queue().append(commandLine); }

void fte_ExecuteCommandLine(const char* commandLine, int* failed, bool guiAction) {
    PendingCommandQueue& q = queue();
    q.append(commandLine);
    if (failed) *failed = 0;
    std::setlocale(LC_ALL, "C");
    const QrlParseOptions options = {false, false, true, guiAction};
    while (!q.empty()) {
        JString line = q.take();
        int result = qrl_ParseLine(line.str(), fte_GetShellServices().defaultMessageHandler(), options);
        if (failed) *failed = result != 0 ? 1 : 0;
    }
}

void fte_GetQueueIndices(int& readIndex, int& writeIndex) {
    readIndex = queue().readIndex;
    writeIndex = queue().writeIndex;
}

void fte_LoadExternalSimulators(StringList& commandNames) { ckt_LoadExternalSimulators(commandNames); }

void fte_GetCommandList(std::vector<FteCommandListEntry>& list) {
    // The co-simulators' commands exist only once they are loaded.
    StringList scratch;
    fte_LoadExternalSimulators(scratch);
    std::vector<const QrlCommand*> commands;
    qrl_GetCommandList(commands);
    std::vector<FteCommandListEntry> listed;
    for (const QrlCommand* c : commands)
        if (c->flags & QRL_LISTED)
            listed.push_back({JString(c->name), (c->flags & 1) != 0, (c->flags & 2) != 0, (c->flags & 4) != 0});
    // Entries go to the head of the caller's list.
    list.insert(list.begin(), listed.rbegin(), listed.rend());
}
