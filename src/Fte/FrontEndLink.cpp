// The engine's end of the link to the front end: the channel "Orvane" that
// the front end connects to (or, when the front end listens first as
// "OrvaneFE", the engine's connection to it), the command lines it sends
// and their replies, texts to the front end, and the typed-block sends the
// rest of the engine uses. The hooks "GuiStart" and "GuiStop" open and
// close the link around the shell's event loop; "ConsoleStart" serves it
// without one.
#include "Fte/FrontEndLink.h"

#include "Fte/Fte.h"
#include "output/FrontEndBlocks.h"
#include "output/FrontEndServices.h"
#include "output/ResultsPrintout.h"
#include "platform/brismol/CopyData.h"
#include "platform/brismol/Hooks.h"
#include "platform/brismol/Streams.h"
#include "platform/os/Exceptions.h"

#include <strings.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

namespace {

class FeMessageTransceiver;
FeMessageTransceiver* currentLink = nullptr;
bool quitFlag = false;
std::string linkError;
FteLinkQuitHandler quitHandler = nullptr;

// Type 1: a command line from the front end; 3 its reply; 2 a text.
constexpr uint16_t kCommandMessage = 1;
constexpr uint16_t kTextMessage = 2;
constexpr uint16_t kReplyMessage = 3;

class FeMessageTransceiver : public DataMessageTranceiver {
public:
    FeMessageTransceiver() : DataMessageTranceiver("Orvane", "OrvaneFE") {}
    void onMessage(const uint8_t* message, size_t size) override;
    void onQuit() override {
        if (quitHandler) quitHandler();
        quitFlag = true;
    }
    bool busy = false;
};

void FeMessageTransceiver::onMessage(const uint8_t* message, size_t size) {
    ByteReader in(message, size);
    const uint16_t type = in.u16();
    if (type != kCommandMessage) {
        sp_ReceiveCopyDataMessage(message, size, this);
        allowSetForegroundWindow();
        return;
    }
    std::string line, folder, mode;
    // A command whose texts do not fit in what arrived is dropped, unread.
    if (!fte_ReadCommandMessage(message, size, line, folder, mode)) return;
    // The front end's folder becomes the engine's, as it says, for good.
    if (::chdir(folder.c_str()) != 0) {
        // Not reported: the command runs where the engine is.
    }
    int failed = 0;
    const bool async = strcasecmp(mode.c_str(), "async") == 0;
    try {
        if (async) {
            const bool wasBusy = busy;
            busy = true;
            fte_ExecuteCommandLine(line.c_str(), &failed, false);
            if (currentLink == this) busy = wasBusy;
        } else {
            fte_ExecuteCommandLine(line.c_str(), &failed, strcasecmp(mode.c_str(), "guiAction") == 0);
        }
    } catch (const OrvaneException& e) {
        kz_printf("%s\n", e.what());
        std::fflush(stdout);
        std::exit(-1);
    }
    // The command may have closed the link (a nested GuiStop).
    if (currentLink != this) return;
    if (!async) {
        std::vector<uint8_t> reply;
        ByteWriter out(reply);
        out.u16(kReplyMessage);
        out.u16(0);
        out.u32(16);
        out.i32(failed ? 2 : 1);
        out.u32(0);
        sendMessage(reply.data(), reply.size());
    }
    allowSetForegroundWindow();
}

// Opens the link: listening as "Orvane", and connected at once to a front
// end that listens as "OrvaneFE". False, with the reason kept, when the
// name is taken or the runtime folder cannot be used.
bool openLink() {
    auto link = std::make_unique<FeMessageTransceiver>();
    if (!link->listen()) {
        linkError = link->error();
        return false;
    }
    link->connect();
    linkError.clear();
    currentLink = link.release();
    return true;
}

void closeLink() {
    delete currentLink;
    currentLink = nullptr;
}

void guiStartHook(void*) {
    if (!currentLink) openLink();
}

void guiStopHook(void*) { closeLink(); }

void consoleStartHook(void*) {
    if (!currentLink && !openLink()) {
        kz_printf("%s\n", linkError.c_str());
        return;
    }
    while (!quitFlag && currentLink) currentLink->processEvents(-1);
    closeLink();
}

AutoFunc guiStart("GuiStart", guiStartHook);
AutoFunc guiStop("GuiStop", guiStopHook);
AutoFunc consoleStart("ConsoleStart", consoleStartHook);

FeMessageTransceiver* connectedLink() { return currentLink && currentLink->isConnected() ? currentLink : nullptr; }

int sendForOutput(const CopyDataObject& block, int id) { return fte_SendCopyData(block, id); }

const FrontEndServices frontEndServices = {fte_IsFrontEndConnected, sendForOutput, fte_PostCopyData};

// Block 8: the commands listed for the front end, as block 9.
void sendCommandList(const JString&) {
    std::vector<FteCommandListEntry> list;
    fte_GetCommandList(list);
    CommandsArray commands;
    for (const FteCommandListEntry& e : list) commands.entries.push_back({e.name.str(), e.flag1, e.flag2, e.flag4});
    fte_SendCopyData(commands, BlockCommandList);
}

// A block already laid out (the .PRINT results).
struct RawBlock : CopyDataObject {
    const std::vector<char>& bytes;
    explicit RawBlock(const std::vector<char>& b) : bytes(b) {}
    void writeBlock(ByteWriter& out) const override { out.raw(bytes.data(), bytes.size()); }
    int64_t getBlockBytes() const override { return int64_t(bytes.size()); }
};

bool sendPrintResults(int id, const std::vector<char>& block) {
    if (!fte_IsFrontEndConnected()) return false;
    fte_SendCopyData(RawBlock(block), id);
    return true;
}

struct InstallFrontEndServices {
    InstallFrontEndServices() {
        simdata_SetFrontEndServices(&frontEndServices);
        simdata_SetPrintResultsSender(sendPrintResults);
        DefineCopyDataFunction(BlockCommandListRequest, sendCommandList);
    }
} installFrontEndServices;

}  // namespace

void fte_SetLinkQuitHandler(FteLinkQuitHandler handler) { quitHandler = handler; }

bool fte_ReadCommandMessage(const uint8_t* message, size_t size, std::string& line, std::string& folder,
                            std::string& mode) {
    ByteReader in(message, size);
    const uint16_t type = in.u16();
    in.u16();
    const uint32_t total = in.u32();
    std::string l = in.str(), f = in.str(), m = in.str();
    if (type != kCommandMessage || total != size || !in.done()) return false;
    line = std::move(l);
    folder = std::move(f);
    mode = std::move(m);
    return true;
}

bool fte_HasFrontEndLink() { return currentLink != nullptr; }
const std::string& fte_GetFrontEndLinkError() { return linkError; }
DataMessageTranceiver* fte_GetFrontEndLink() { return currentLink; }
bool fte_FrontEndQuit() { return quitFlag; }

void fte_ServeFrontEndLink() {
    if (currentLink) currentLink->processEvents(0);
}

bool fte_IsFrontEndConnected() { return connectedLink() != nullptr; }

void fte_SendTextToFrontEnd(const JString& text) {
    FeMessageTransceiver* link = connectedLink();
    if (!link) return;
    // The text and its terminator at offset 8, then 8 reserved bytes.
    std::vector<uint8_t> message;
    ByteWriter out(message);
    out.u16(kTextMessage);
    out.u16(0);
    out.u32(uint32_t(text.length() + 17));
    out.raw(text.c_str(), text.length() + 1);
    out.raw("\0\0\0\0\0\0\0\0", 8);
    link->sendMessage(message.data(), message.size());
}

int fte_SendCopyData(const CopyDataObject& block, int id) {
    if (FeMessageTransceiver* link = connectedLink()) sp_SendCopyDataMessage(block, id, link);
    return 0;
}

void fte_PostCopyData(const CopyDataObject& block, int id) {
    if (FeMessageTransceiver* link = connectedLink()) sp_PostCopyDataMessage(block, id, link);
}

void fte_SendCopyDataText(int id, const JString& text) {
    if (FeMessageTransceiver* link = connectedLink()) sp_SendCopyDataMessage(id, text, link);
}
