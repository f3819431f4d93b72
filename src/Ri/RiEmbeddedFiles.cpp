// Files embedded in a netlist and the data files a circuit opens by name.
//
//   .FILE name          the lines up to .ENDF are the contents of a file of
//   ...                 that name (quotes around the name are taken off);
//   .ENDF               a device that opens a data file of that name reads
//                       these lines instead of a file on disk
//
// The block's lines are taken as first read: comments stay as written,
// "+" lines are joined to the line before, blank lines are not kept, and
// the line source still follows .include and .lib lines and stops at .end,
// so a block holds data, not netlist controls. Every other file a
// device opens is recorded in the deck, so that the netlist can be written
// back with it.
#include <strings.h>

#include <algorithm>
#include <unordered_set>

#include "Ckt/CktCircuit.h"
#include "Ckt/CktRunFiles.h"
#include "Ri/NetlistDeck.h"
#include "Ri/NetlistReader.h"
#include "Ri/RiLetters.h"
#include "netlist/LineClassifier.h"
#include "platform/brismol/Paths.h"

namespace {

std::string unquoted(std::string w) {
    if (w.size() >= 2 && (w.front() == '"' || w.front() == '\'') && w.back() == w.front())
        w = w.substr(1, w.size() - 2);
    return w;
}

// The word after the control word, as written (quotes keep blanks).
std::string blockName(const std::string& text) {
    const std::vector<std::string> w = ri_SplitWords(text);
    return w.size() >= 2 ? unquoted(w[1]) : std::string();
}

bool isTextFault(const std::string& message) {
    return message.find("Line too long") != std::string::npos ||
           message.find("characters that are not text") != std::string::npos;
}

EmbeddedFileRef findFile(const std::vector<EmbeddedFileRef>& files, const std::string& name) {
    for (const EmbeddedFileRef& f : files)
        if (strcasecmp(f->name().c_str(), name.c_str()) == 0) return f;
    return nullptr;
}

std::unordered_set<NetlistDeck*>& liveDecks() {
    static std::unordered_set<NetlistDeck*> decks;
    return decks;
}

NetlistDeck* deckOf(CktCircuit* circuit) {
    if (!circuit || !circuit->owner) return nullptr;
    auto* deck = static_cast<NetlistDeck*>(circuit->owner);
    // Circuits made outside a deck (a device check's scratch circuit) have
    // another owner or none.
    return liveDecks().count(deck) && deck->circuit() == circuit ? deck : nullptr;
}

FILE* openRunFile(CktCircuit* circuit, const char* name, const char* mode) {
    NetlistDeck* deck = deckOf(circuit);
    if (deck)
        if (FILE* f = deck->openEmbeddedFile(name, mode)) return f;
    std::string path = sp_TranslateLogicalPath(name).c_str();
    // Relative to the netlist, not to the folder the engine happens to be in
    // (a run with its own working folder, a resumed run).
    if (deck && !deck->dataFolder.empty() && sp_IsRelativePath(path.c_str())) path = deck->dataFolder + "/" + path;
    FILE* f = std::fopen(path.c_str(), mode);
    if (f && deck) deck->recordImportedFile(sp_GetFullPath(path.c_str()).c_str(), name);
    return f;
}

struct InstallOpener {
    InstallOpener() { ckt_SetRunFileOpener(openRunFile); }
} installOpener;

}  // namespace

void ri_RegisterDeck(NetlistDeck* deck) { liveDecks().insert(deck); }
void ri_UnregisterDeck(NetlistDeck* deck) { liveDecks().erase(deck); }

bool NetlistReader::takeEmbeddedLine(RiLine& line, int token) {
    if (openBlock_) {
        if (token == TokEndf) {
            line.token = kTokenComment;
            closeEmbeddedBlock(true);
            return true;
        }
        if (token == TokFile) {
            closeEmbeddedBlock(false);
        } else {
            line.token = kTokenComment;
            // The block's lines are data: what the line source said of them
            // as netlist lines does not hold, except that their text was
            // not read whole.
            if (!isTextFault(line.message)) {
                line.message.clear();
                line.hasError = false;
            }
            openBlock_->contents += line.asFirstRead();
            openBlock_->contents += '\n';
            return true;
        }
    }
    if (token == TokFile) {
        line.token = kTokenComment;
        openBlock_ = std::make_unique<OpenBlock>();
        openBlock_->line = &line;
        openBlock_->name = blockName(line.text);
        // Still opened without a name, so that its .ENDF balances.
        if (openBlock_->name.empty()) ri_ReportLineError(line, "Missing name of embedded file");
        return true;
    }
    if (token == TokEndf) {
        line.token = kTokenComment;
        ri_ReportLineWarning(line, ".ENDF without .FILE ignored");
        return true;
    }
    return false;
}

void NetlistReader::closeEmbeddedBlock(bool endSeen) {
    if (!openBlock_) return;
    std::unique_ptr<OpenBlock> block = std::move(openBlock_);
    if (!endSeen) {
        ri_ReportLineError(*block->line, "Missing .ENDF for embedded file '%s'", block->name.c_str());
        return;
    }
    if (block->name.empty()) return;
    if (findFile(embeddedFiles_, block->name)) {
        ri_ReportLineError(*block->line, "Embedded file '%s' has already been defined", block->name.c_str());
        return;
    }
    embeddedFiles_.push_back(std::make_shared<EmbeddedFile>(block->name, std::move(block->contents)));
}

std::string NetlistReader::getEmbeddedFileName(const std::string& name) const {
    EmbeddedFileRef f = findFile(embeddedFiles_, name);
    return f ? f->fileName() : std::string();
}

void NetlistDeck::addEmbeddedFiles(const std::vector<EmbeddedFileRef>& files) {
    for (const EmbeddedFileRef& f : files)
        if (std::find(embeddedFiles_.begin(), embeddedFiles_.end(), f) == embeddedFiles_.end())
            embeddedFiles_.push_back(f);
}

std::string NetlistDeck::getEmbeddedFileName(const std::string& name) const {
    EmbeddedFileRef f = findFile(embeddedFiles_, name);
    return f ? f->fileName() : std::string();
}

FILE* NetlistDeck::openEmbeddedFile(const std::string& name, const char* mode) const {
    EmbeddedFileRef f = findFile(embeddedFiles_, name);
    return f ? f->open(mode) : nullptr;
}

void NetlistDeck::recordImportedFile(const std::string& path, const std::string& name) {
    for (const ImportedFile& f : importedFiles_)
        if (f.path == path) return;
    importedFiles_.push_back({path, name});
}

bool NetlistDeck::writeImportedFiles(FILE* stream) const {
    bool ok = true;
    for (const ImportedFile& f : importedFiles_) {
        FILE* in = std::fopen(f.path.c_str(), "r");
        if (!in) {
            ok = false;
            continue;
        }
        // Written under the name the netlist used, so that the netlist and
        // this block read back as they were run.
        const bool quote = f.name.find_first_of(" \t") != std::string::npos;
        std::fprintf(stream, quote ? ".FILE \"%s\"\n" : ".FILE %s\n", f.name.c_str());
        bool atLineStart = true;
        for (int c; (c = std::fgetc(in)) != EOF;) {
            std::fputc(c, stream);
            atLineStart = c == '\n';
        }
        if (!atLineStart) std::fputc('\n', stream);
        std::fputs(".ENDF\n", stream);
        std::fclose(in);
    }
    return ok && !std::ferror(stream);
}
