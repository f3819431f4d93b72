// The Run command until run control lands: reads the netlist, builds its
// circuit, reports the reader's and the build's messages and runs the DC
// operating point when the netlist asks for it. Other analyses are named as
// not available; a bad netlist or an analysis that could not run fails the
// command.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <string>
#include <unordered_set>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktErrors.h"
#include "Ckt/CktMode.h"
#include "Ckt/CktOptions.h"
#include "Ri/RiBuild.h"
#include "analysis/AnalysisOutput.h"
#include "analysis/CktSetup.h"
#include "analysis/JobRunState.h"
#include "analysis/Jobs.h"
#include "platform/brismol/MessageHandler.h"
#include "platform/brismol/StringList.h"
#include "platform/frandel/Qrl.h"

namespace {

// Text written to a FILE* by the analyses, handed on to the messages.
class CapturedFile {
public:
    CapturedFile() : file_(open_memstream(&buffer_, &size_)) {}
    ~CapturedFile() {
        if (file_) std::fclose(file_);
        std::free(buffer_);
    }
    FILE* file() const { return file_; }
    std::string text() {
        if (file_) std::fflush(file_);
        return buffer_ ? std::string(buffer_, size_) : std::string();
    }

private:
    char* buffer_ = nullptr;
    size_t size_ = 0;
    FILE* file_ = nullptr;
};

void circuitMessages(CktCircuit* ckt, MessageHandler& mh) {
    StringList list;
    ckt_GetErrors(ckt, list);
    for (StringListNode* n = list.head; n; n = n->next) mh.error("*** ERROR *** %s\n", n->text.c_str());
}

// The operating point of a built deck, its report into the messages.
bool runOperatingPoint(RiBuild& b, const RiLine& card, MessageHandler& mh) {
    CktCircuit* ckt = b.deck->circuit();
    CapturedFile report;
    AnalysisLineRecord line;
    line.listFile = report.file();
    line.analysisCard = card.text.c_str();
    ana_SetAnalysisLine(ckt, &line);
    int code = num_DeviceSetupPass(ckt);
    if (code == 0) code = num_DevicePrecalc(ckt);
    if (code == 0) {
        ckt->analysisKind = AnalysisKindDcOp;
        JobRunState state;
        code = ana_OpRun(ckt, &state);
    }
    ana_SetAnalysisLine(ckt, nullptr);
    const std::string text = report.text();
    if (!text.empty()) mh.info("%s", text.c_str());
    circuitMessages(ckt, mh);
    if (code) mh.error("*** ERROR *** %s: the operating point failed (code %d)\n", card.locationText().c_str(), code);
    return code == 0;
}

int runCommand(int argc, char** argv, MessageHandler& mh, bool) {
    std::string path;
    for (int i = 1; i < argc; ++i) {
        // Run switches ("/force") begin with "/", as absolute paths do: a
        // word with a second "/" or naming a file is the netlist.
        const char* w = argv[i];
        if (w[0] == '/' && !std::strchr(w + 1, '/') && access(w, F_OK) != 0) continue;
        if (path.empty()) path = argv[i];
    }
    if (path.empty()) {
        mh.error("Run: no netlist given\n");
        return 1;
    }
    RiBuild b;
    b.reader = std::make_unique<NetlistReader>();
    if (!b.reader->readFile(path)) {
        mh.error("%s", b.reader->messageText().c_str());
        return 1;
    }
    b.reader->endPass1();
    const std::vector<const RiLine*> cards = b.reader->analysisLines();
    // Each message once, however many analyses are built.
    NetlistReader::MessageMarks marks;
    std::unordered_set<std::string> deckMessages;
    auto report = [&](bool built) {
        std::string text = b.reader->newMessageText(marks);
        if (b.deck) {
            for (const std::string& e : b.deck->errors())
                if (deckMessages.insert("E" + e).second) text += "*** ERROR *** " + e + "\n";
            for (const std::string& w : b.deck->warnings())
                if (deckMessages.insert("W" + w).second) text += "*** WARNING *** " + w + "\n";
        }
        if (!text.empty()) mh.output(built ? MessageHandler::Warning : MessageHandler::Error, text.c_str());
    };
    bool ok = true;
    if (cards.empty()) {
        ok = ri_BuildDeck(b, nullptr);
        report(ok);
        if (ok) mh.info("No analysis statement in '%s'\n", path.c_str());
        return ok ? 0 : 1;
    }
    bool first = true;
    for (const RiLine* card : cards) {
        const bool built = ri_BuildDeck(b, card);
        report(built);
        if (!built) return 1;
        if (first)
            for (const std::string& later : b.deck->notApplied)
                mh.warning("Not applied yet in this version: %s\n", later.c_str());
        first = false;
        JOB* job = b.deck->circuit()->currentJob;
        AnalysisDescriptorInfo info{};
        if (job && ana_GetDescriptorInfo(job, &info) && std::string(info.name) == "DCOP") {
            if (!runOperatingPoint(b, *card, mh)) ok = false;
        } else {
            mh.error("%s: analysis '%s' is not available in this version yet\n", card->locationText().c_str(),
                     card->text.c_str());
            ok = false;
        }
    }
    return ok ? 0 : 1;
}

QrlCommandDef runDef("Run", runCommand, 12, __FILE__, __LINE__);

}  // namespace
