// The typed blocks result output exchanges with the front end over the main
// link, and the requests built on them. Layouts (little-endian; a text is
// an int32 length and its bytes):
//   9  CommandsArray    int32 n; n x {str name; byte bit0; byte bit1; byte bit2}
//   19 FunctionsArray   int32 n; n x {str name; 8 int32 kinds; int32 min, max, flags}
//   20 CollectionFuncs  str name; str text; byte flag; int32 operation; byte result; real value
//   23 FindModelFunc    str type; str name; str simulator; int32 device type;
//                       str library; int32 start; int32 end; int32 first line; byte found
//   24 GetVars          int32 n; n x {str name; real value}
//   29 RunScript        str script; str argument text
//   13 ExchangeOptions  int32 n; n x {str name; str value}
// A block received is read whole into a copy and taken only when its bytes
// hold exactly what its counts and lengths say.
#pragma once

#include "platform/brismol/CopyData.h"

#include <string>
#include <utility>
#include <vector>

enum FrontEndBlockId : int {
    BlockCommandListRequest = 8,
    BlockCommandList = 9,
    BlockChooseDataInput = 11,   // analysis settings asked for (handled by run control)
    BlockChooseDataOutput = 12,  // and answered
    BlockExchangeOptions = 13,
    BlockFunctionListRequest = 18,
    BlockFunctionList = 19,
    BlockCollection = 20,
    BlockPrintResults = 22,
    BlockFindModel = 23,
    BlockGetVars = 24,
    BlockStatus = 28,
    BlockRunScript = 29,
    BlockCreateRemoteVudData = 30,
};

struct CommandsArray : CopyDataObject {
    struct Entry {
        std::string name;
        bool bit0 = false, bit1 = false, bit2 = false;
    };
    std::vector<Entry> entries;
    void writeBlock(ByteWriter& out) const override;
    int64_t getBlockBytes() const override;
};

struct FunctionsArray : CopyDataObject {
    void writeBlock(ByteWriter& out) const override;
    int64_t getBlockBytes() const override;
    // Filled from the script-function registry.
    void fill();
    struct Entry {
        std::string name;
        int32_t argTypes[8] = {};
        int32_t minArgs = 0, maxArgs = 0, flags = 0;
    };
    std::vector<Entry> entries;
};

struct CollectionFuncs : CopyDataObject {
    std::string name, text;
    uint8_t flag = 0;
    int32_t operation = 1;  // 0 open, 1 close
    uint8_t result = 0;
    double value = 0.0;
    bool readBlock(ByteReader& in, DataMessageTranceiver* channel) override;
    void writeBlock(ByteWriter& out) const override;
    int64_t getBlockBytes() const override { return 22 + int64_t(name.size() + text.size()); }
};

struct FindModelFunc : CopyDataObject {
    std::string type, name, simulator, library;
    int32_t deviceType = -1, startOffset = 0, endOffset = 0, firstLine = 1;
    uint8_t found = 0;
    // Looks the model up and sends the answer back as block 23.
    bool readBlock(ByteReader& in, DataMessageTranceiver* channel) override;
    void writeBlock(ByteWriter& out) const override;
    int64_t getBlockBytes() const override {
        return 33 + int64_t(type.size() + name.size() + simulator.size() + library.size());
    }
};

struct GetVars : CopyDataObject {
    // In the reverse of the block's order, as each entry read goes to the head.
    std::vector<std::pair<std::string, double>> vars;
    bool readBlock(ByteReader& in, DataMessageTranceiver* channel) override;
    void writeBlock(ByteWriter& out) const override;
    int64_t getBlockBytes() const override;
};

struct RunScript : CopyDataObject {
    std::string script, arguments;
    void writeBlock(ByteWriter& out) const override {
        out.str(script);
        out.str(arguments);
    }
    int64_t getBlockBytes() const override { return 8 + int64_t(script.size() + arguments.size()); }
};

// The front end asks for options by name (an empty value) or sets them; the
// answer is the same list with each option's value now (empty when unknown).
struct ExchangeOptions : CopyDataObject {
    std::vector<std::pair<std::string, std::string>> options;
    bool readBlock(ByteReader& in, DataMessageTranceiver* channel) override;
    void writeBlock(ByteWriter& out) const override;
    int64_t getBlockBytes() const override;
};

// The front end's answer to the latest collection request (0 before any).
uint8_t fe_OpenCollectionMessage(const std::string& name, uint8_t flag);
uint8_t fe_CloseCollectionMessage();
// A run's data collection: opened in process for a run that keeps its
// results, else by the front end (block 20). Both answer 0: the results
// are not used.
int simdata_OpenCollection(const std::string& name, bool option, bool inProcess);
int simdata_CloseCollection(bool inProcess);
// The front end's variables, in its order; the list is left as it is when
// no front end is connected.
void fe_GetFrontEndVars(std::vector<std::pair<std::string, double>>& vars);
void fe_RunScript(const std::string& script, const std::string& arguments, bool post);
void fe_SendFunctionList(const JString& request);
// Registers the receive objects and request handlers (idempotent). The
// command list (block 8) is answered by run control, which knows the commands.
void simdata_RegisterFrontEndBlocks();
