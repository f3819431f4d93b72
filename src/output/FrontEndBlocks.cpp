// The blocks of result output on the main link: their layouts, what the
// engine does with those it receives, and the requests that send them.
#include "output/FrontEndBlocks.h"

#include "Mod/ModLookup.h"
#include "Ri/NetlistDeck.h"
#include "output/FrontEndServices.h"
#include "platform/brismol/Hooks.h"
#include "platform/brismol/MessageHandler.h"
#include "platform/brismol/Options.h"
#include "platform/gorlith/FunctionList.h"
#include "platform/gorlith/VecReports.h"

namespace {

// Lookup messages are not the front end's business.
class DiscardingHandler : public MessageHandler {
public:
    void emitText(int, const char*) override {}
};

// Registration hands out the addresses of these objects, so they must last as long as blocks can
// arrive. A received block overwrites the object of its id, which therefore holds only the latest
// one.
CommandsArray receivedCommands;
FunctionsArray receivedFunctions;
CollectionFuncs collection;
FindModelFunc findModel;
GetVars frontEndVars;
ExchangeOptions exchangeOptions;

// Blocks 11 and 12 (the analysis settings) are read and answered by run
// control, which applies the lines (src/Fte/FillChooseLines.cpp).

int sendBlockCallback(const CopyDataObject* block, int id) { return block ? simdata_SendCopyData(*block, id) : 0; }

MakeDynamicFunction publishSend(sendBlockCallback, "sendCopyDataMessageCallback");

// Registers during static initialization. Objects of one source file are constructed in the order
// they are defined, so this must stay below the receive objects whose addresses it passes on.
struct Register {
    Register() { simdata_RegisterFrontEndBlocks(); }
} registerBlocks;

}  // namespace

void CommandsArray::writeBlock(ByteWriter& out) const {
    out.i32(int32_t(entries.size()));
    for (const Entry& e : entries) {
        out.str(e.name);
        out.byte(e.bit0);
        out.byte(e.bit1);
        out.byte(e.bit2);
    }
}

int64_t CommandsArray::getBlockBytes() const {
    int64_t n = 4;
    // The 7 is a name's 4-byte length plus the three flag bytes, so one entry named "stop" makes a
    // block of 4 + 7 + 4 = 15 bytes. The sum has to follow writeBlock whenever a field is added.
    for (const Entry& e : entries) n += 7 + int64_t(e.name.size());
    return n;
}

void FunctionsArray::fill() {
    std::vector<FunctionInfo> list;
    vec_GetFunctions(list, true);
    entries.clear();
    for (const FunctionInfo& f : list) {
        Entry e;
        e.name = f.name.str();
        for (int i = 0; i < 8; ++i) e.argTypes[i] = f.argTypes[i];
        e.minArgs = f.minArgs;
        e.maxArgs = f.maxArgs;
        e.flags = f.flags;
        entries.push_back(std::move(e));
    }
}

void FunctionsArray::writeBlock(ByteWriter& out) const {
    out.i32(int32_t(entries.size()));
    for (const Entry& e : entries) {
        out.str(e.name);
        for (int32_t t : e.argTypes) out.i32(t);
        out.i32(e.minArgs);
        out.i32(e.maxArgs);
        out.i32(e.flags);
    }
}

int64_t FunctionsArray::getBlockBytes() const {
    int64_t n = 4;
    // The 48 is the name's length (4), eight argument kinds (32) and the three integers after them
    // (12).
    for (const Entry& e : entries) n += 48 + int64_t(e.name.size());
    return n;
}

// Taking the copy into the registered object is how an answer gets back to
// fe_OpenCollectionMessage and fe_CloseCollectionMessage, which read its result after their send.
// The reads must keep the field order of writeBlock.
bool CollectionFuncs::readBlock(ByteReader& in, DataMessageTranceiver*) {
    CollectionFuncs c;
    c.name = in.str();
    c.text = in.str();
    c.flag = in.byte();
    c.operation = in.i32();
    c.result = in.byte();
    c.value = in.real();
    if (!in.done()) return false;
    *this = c;
    return true;
}

void CollectionFuncs::writeBlock(ByteWriter& out) const {
    out.str(name);
    out.str(text);
    out.byte(flag);
    out.i32(operation);
    out.byte(result);
    out.real(value);
}

// Answers a query inside the receive call: the block is parsed, the model looked up, and the same
// record sent back with the results filled in. A malformed block returns false before the lookup,
// so it gets no answer.
bool FindModelFunc::readBlock(ByteReader& in, DataMessageTranceiver*) {
    FindModelFunc q;
    q.type = in.str();
    q.name = in.str();
    q.simulator = in.str();
    q.deviceType = in.i32();
    q.library = in.str();
    q.startOffset = in.i32();
    q.endOffset = in.i32();
    q.firstLine = in.i32();
    q.found = in.byte();
    if (!in.done()) return false;
    IndexLocation location;
    int deviceType = -1;
    DiscardingHandler quiet;
    const bool found =
        mod_FindLibraryModel(q.name.c_str(), q.type.c_str(), q.simulator.c_str(), location, deviceType, quiet);
    // Whatever the query carried in these two fields is replaced, so a failed lookup always
    // answers with found 0 and device type -1.
    q.found = found ? 1 : 0;
    q.deviceType = found ? deviceType : -1;
    // A failed lookup sends the location back as it came.
    if (found) {
        q.library = location.path.str();
        q.startOffset = location.startOffset;
        q.endOffset = location.endOffset;
        q.firstLine = location.firstLine;
    }
    *this = q;
    simdata_SendCopyData(*this, BlockFindModel);
    return true;
}

void FindModelFunc::writeBlock(ByteWriter& out) const {
    out.str(type);
    out.str(name);
    out.str(simulator);
    out.i32(deviceType);
    out.str(library);
    out.i32(startOffset);
    out.i32(endOffset);
    out.i32(firstLine);
    out.byte(found);
}

bool GetVars::readBlock(ByteReader& in, DataMessageTranceiver*) {
    std::vector<std::pair<std::string, double>> read;
    // An entry takes at least 12 bytes: the 4-byte length of an empty name and an 8-byte real.
    const int32_t n = in.count(12);
    for (int32_t i = 0; i < n && in.ok(); ++i) {
        std::string name = in.str();
        const double value = in.real();
        // Entries a, b, c end up as c, b, a. Each insertion moves those already read, so the cost
        // grows with the square of the count.
        read.emplace(read.begin(), std::move(name), value);
    }
    if (!in.done()) return false;
    vars = std::move(read);
    return true;
}

void GetVars::writeBlock(ByteWriter& out) const {
    out.i32(int32_t(vars.size()));
    for (const auto& [name, value] : vars) {
        out.str(name);
        out.real(value);
    }
}

int64_t GetVars::getBlockBytes() const {
    int64_t n = 4;
    for (const auto& v : vars) n += 12 + int64_t(v.first.size());
    return n;
}

bool ExchangeOptions::readBlock(ByteReader& in, DataMessageTranceiver*) {
    std::vector<std::pair<std::string, std::string>> read;
    // An entry takes at least 8 bytes, the lengths of two empty texts.
    const int32_t n = in.count(8);
    for (int32_t i = 0; i < n && in.ok(); ++i) {
        std::string name = in.str();
        std::string value = in.str();
        read.emplace_back(std::move(name), std::move(value));
    }
    if (!in.done()) return false;
    // Options are touched only after the whole block has been read and checked, so a malformed one
    // changes none. Each value is set before it is read back, so the answer shows what the option
    // holds afterwards. As an empty value means a question, this block cannot set an option to
    // empty text.
    for (auto& [name, value] : read) {
        if (!value.empty()) sp_SetOption(name.c_str(), value.c_str());
        value = sp_OptionExists(name.c_str()) ? sp_GetStringOption(name.c_str()).str() : std::string();
    }
    options = std::move(read);
    simdata_SendCopyData(*this, BlockExchangeOptions);
    return true;
}

void ExchangeOptions::writeBlock(ByteWriter& out) const {
    out.i32(int32_t(options.size()));
    for (const auto& [name, value] : options) {
        out.str(name);
        out.str(value);
    }
}

int64_t ExchangeOptions::getBlockBytes() const {
    int64_t n = 4;
    for (const auto& o : options) n += 8 + int64_t(o.first.size() + o.second.size());
    return n;
}

// The request travels in a local object, but the answer arrives in the registered one, so the
// result is read from there. This relies on the send returning only after the front end has
// handled the block; a posted request would read an earlier answer. The operation must be set here
// because its default is 1, close.
uint8_t fe_OpenCollectionMessage(const std::string& name, uint8_t flag) {
    CollectionFuncs open;
    open.name = name;
    open.flag = flag;
    open.operation = 0;
    simdata_SendCopyData(open, BlockCollection);
    return collection.result;
}

uint8_t fe_CloseCollectionMessage() {
    CollectionFuncs close;
    close.operation = 1;
    simdata_SendCopyData(close, BlockCollection);
    return collection.result;
}

int simdata_OpenCollection(const std::string& name, bool option, bool inProcess) {
    if (inProcess)
        vec_OpenCollection(name, option);
    else
        fe_OpenCollectionMessage(name, option ? 1 : 0);
    return 0;
}

int simdata_CloseCollection(bool inProcess) {
    if (inProcess)
        vec_CloseCollection();
    else
        fe_CloseCollectionMessage();
    return 0;
}

// Collects the answer in a local object that stands in as the receiver for the length of one send.
// The shared receiver must be put back before returning, or a later block would be written into a
// dead stack object. When connected, the caller's list is replaced even if no valid answer came,
// and is then empty.
void fe_GetFrontEndVars(std::vector<std::pair<std::string, double>>& vars) {
    if (!simdata_IsFrontEndConnected()) return;
    GetVars local;
    sp_SetCopyDataReceiveObject(BlockGetVars, &local);
    simdata_SendCopyData(local, BlockGetVars);
    sp_SetCopyDataReceiveObject(BlockGetVars, &frontEndVars);
    vars = local.vars;
}

// Posting goes through the link's post call; otherwise the call lasts until the front end has
// handled the script.
void fe_RunScript(const std::string& script, const std::string& arguments, bool post) {
    RunScript block;
    block.script = script;
    block.arguments = arguments;
    if (post)
        simdata_PostCopyData(block, BlockRunScript);
    else
        simdata_SendCopyData(block, BlockRunScript);
}

// The list is built anew for each request, so it shows the registry as it stands then; the
// request's text is not used.
void fe_SendFunctionList(const JString&) {
    FunctionsArray list;
    list.fill();
    simdata_SendCopyData(list, BlockFunctionList);
}

// Binds each block id to its receiver. The last two calls install functions instead: one answers
// requests for the function list, the other lets the netlist code fetch front-end variables
// through a callback. fe_GetFrontEndVars replaces the BlockGetVars receiver for a moment, so this
// must not run during its send.
void simdata_RegisterFrontEndBlocks() {
    sp_SetCopyDataReceiveObject(BlockCommandList, &receivedCommands);
    sp_SetCopyDataReceiveObject(BlockFunctionList, &receivedFunctions);
    sp_SetCopyDataReceiveObject(BlockCollection, &collection);
    sp_SetCopyDataReceiveObject(BlockFindModel, &findModel);
    sp_SetCopyDataReceiveObject(BlockGetVars, &frontEndVars);
    sp_SetCopyDataReceiveObject(BlockExchangeOptions, &exchangeOptions);
    DefineCopyDataFunction(BlockFunctionListRequest, fe_SendFunctionList);
    ri_SetFrontEndVarsService(fe_GetFrontEndVars);
}
