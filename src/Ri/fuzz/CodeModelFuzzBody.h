// One fuzz input through the code-model connection parse: the input is the
// connection list (and whatever follows it) of an A line over one of three
// code-model devices, registered once: two scalar connections, one array
// connection with bounds that allows null and the event type "d", and a
// scalar and an array connection together. The built circuit is deleted
// with its deck, so the device frees every port record the parse made.
// Shared by the libFuzzer target and the corpus replay test.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Ckt/CktModels.h"
#include "Ckt/DeviceLibraryAbi.h"
#include "Ckt/DeviceRegistry.h"
#include "Ckt/ErrorCodes.h"
#include "Ri/NetlistDeck.h"
#include "Ri/NetlistReader.h"
#include "Ri/RiBuild.h"
#include "Ri/RiModelTypes.h"

namespace cmfuzz {

inline const int32_t kTypes[] = {0, 1, 4, 9, 10, 3};
inline const char* const kTypeNames[] = {"v", "vd", "vnam", "d", "~d", "id"};

inline CodeModelConnInfo pairRows[] = {
    {"in", "", 0, 0, "v", 6, kTypes, kTypeNames, 0, 0, 0, 0, 0, 0},
    {"out", "", 1, 1, "vd", 6, kTypes, kTypeNames, 0, 0, 0, 0, 0, 1},
};
inline CodeModelConnInfo busRows[] = {
    {"bus", "", 2, 0, "v", 6, kTypes, kTypeNames, 1, 1, 1, 1, 4, 1},
};
inline CodeModelConnInfo mixedRows[] = {
    {"clk", "", 0, 9, "d", 6, kTypes, kTypeNames, 0, 0, 0, 0, 0, 1},
    {"data", "", 2, 1, "vd", 6, kTypes, kTypeNames, 1, 0, 0, 0, 0, 0},
};

struct Instance {
    CodeModelInstance head;
    double gain;
};

inline IFparm rows[] = {
    {"gain", int32_t(offsetof(Instance, gain)), IF_REAL | PARAM_READABLE | PARAM_WRITEABLE, "PT_NONE",
     {.rValue = 1.0}, -1, 0, 0, "gain", nullptr},
};

inline int connections(GENmodel* model) { return dev_GetDevice(model->typeIndex)->DEVpublic.numConnections; }

inline int create(CKTcircuit*, GENmodel* model, const char* name, GENinstance** out, int* size) {
    auto* inst = static_cast<Instance*>(std::calloc(1, sizeof(Instance)));
    if (!inst) return E_NOMEM;
    inst->head.gen.model = model;
    inst->head.gen.name = name;
    inst->head.gen.multiplier = 1.0;
    inst->head.connections = static_cast<CodeModelConn*>(std::calloc(connections(model), sizeof(CodeModelConn)));
    *out = &inst->head.gen;
    *size = sizeof(Instance);
    return 0;
}
inline void destroy(CKTcircuit*, GENinstance* gen) {
    auto* inst = reinterpret_cast<Instance*>(gen);
    for (int i = 0; i < connections(gen->model); ++i) {
        for (int k = 0; k < inst->head.connections[i].portCount; ++k) std::free(inst->head.connections[i].ports[k]);
        std::free(inst->head.connections[i].ports);
    }
    std::free(inst->head.connections);
    // A device that frees its own instances frees the host's record too.
    ckt_FreeInstanceHostData(gen->hostData);
    std::free(inst);
}
inline int set(CKTcircuit*, int id, IFvalue* v, GENinstance* gen, IFvalue*) {
    if (id != rows[0].paramId) return E_BADPARM;
    reinterpret_cast<Instance*>(gen)->gain = v->scalar.real;
    return 0;
}

inline SPICEdev device(const char* name, CodeModelConnInfo* table, int count) {
    SPICEdev d;
    d.DEVpublic.name = name;
    d.DEVpublic.numConnections = count;
    d.DEVpublic.connections = table;
    d.DEVpublic.numInstanceParms = 1;
    d.DEVpublic.instanceParms = rows;
    d.DEVparam = set;
    d.DEVinstCreate = create;
    d.DEVinstFree = destroy;
    d.DEVinstSize = sizeof(Instance);
    d.DEVportSize = sizeof(CodeModelPort) + 16;
    return d;
}

inline void registerDevices() {
    static bool done = false;
    if (done) return;
    done = true;
    static SPICEdev pair = device("FuzzCmPair", pairRows, 2);
    static SPICEdev bus = device("FuzzCmBus", busRows, 1);
    static SPICEdev mixed = device("FuzzCmMixed", mixedRows, 2);
    for (auto [dev, type] : {std::pair{&pair, "fcmpair"}, std::pair{&bus, "fcmbus"}, std::pair{&mixed, "fcmmixed"}}) {
        dev_RegisterLibraryDevice(dev, 9901);
        DeviceMapEntry e;
        e.typeName = type;
        e.deviceName = dev->DEVpublic.name;
        e.letter = 0;
        ri_RegisterModelType(e);
    }
}

}  // namespace cmfuzz

inline void ri_FuzzCodeModelOne(const uint8_t* data, size_t size) {
    cmfuzz::registerDevices();
    // The first byte picks the model; the rest, up to its first line end,
    // is the line after "A1 ".
    const char* models[] = {"mp", "mb", "mm"};
    const std::string model = size ? models[data[0] % 3] : "mp";
    std::string text = size ? std::string(reinterpret_cast<const char*>(data) + 1, size - 1) : std::string();
    const size_t nl = text.find_first_of("\r\n");
    if (nl != std::string::npos) text.resize(nl);
    text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
    const bool named = text.find(':') != std::string::npos;
    std::vector<std::string> lines = {".model mp fcmpair", ".model mb fcmbus", ".model mm fcmmixed",
                                      "R1 x 0 1k", "A1 " + text + (named ? "" : " " + model), ".op"};
    RiBuild b;
    b.reader = std::make_unique<NetlistReader>();
    b.reader->readStringList(lines, "fuzz.cir", true, false);
    b.reader->endPass1();
    std::vector<const RiLine*> cards = b.reader->analysisLines();
    b.deck = std::make_unique<NetlistDeck>(b.reader->title(), 100);
    b.deck->instanceLimit = 2000;
    ri_BuildDeck(b, cards.empty() ? nullptr : cards.front(), false);
    (void)b.messages();
}
