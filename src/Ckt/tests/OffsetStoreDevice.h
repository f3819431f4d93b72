#pragma once
// Building blocks of the test device types whose parameters are reals on the
// host's offset store: parameter rows, the four parameter callbacks and the
// descriptor fields every such type fills the same way.

#include <cstddef>
#include <cstdint>

#include "Ckt/CktParams.h"
#include "Ckt/DevDefs.h"

// A row with only the keyword, the id and the type flags set.
inline IFparm ct_ParamRow(const char* keyword, int id, int32_t flags) {
    IFparm p{};
    p.keyword = keyword;
    p.paramId = id;
    p.dataType = flags;
    return p;
}

// The offset store answers every id; ids beyond it are refused as unknown.
inline int ct_OffsetParam(CKTcircuit*, int id, IFvalue* v, GENinstance* inst, IFvalue*) {
    return ckt_SetInstanceParamAtOffset(id, v, inst);
}
inline int ct_OffsetAsk(CKTcircuit*, GENinstance* inst, int id, IFvalue* v, IFvalue*) {
    return ckt_GetInstanceParamAtOffset(id, v, inst);
}
inline int ct_OffsetModParam(CKTcircuit*, int id, IFvalue* v, GENmodel* m, int) {
    return ckt_SetModelParamAtOffset(id, v, m);
}
inline int ct_OffsetModAsk(CKTcircuit*, GENmodel* m, int id, IFvalue* v, int) {
    return ckt_GetModelParamAtOffset(id, v, m);
}

inline const char* ct_twoTerminals[] = {"p", "n"};

// Name, the terminals "p" and "n", and the instance table of a type.
template <size_t N>
void ct_DescribeTwoTerminal(SPICEdev& dev, const char* name, IFparm (&instanceRows)[N]) {
    dev.DEVpublic.name = name;
    dev.DEVpublic.numTerminals = 2;
    dev.DEVpublic.terminalNames = ct_twoTerminals;
    dev.DEVpublic.numInstanceParms = static_cast<int32_t>(N);
    dev.DEVpublic.instanceParms = instanceRows;
}

template <size_t N>
void ct_SetModelTable(SPICEdev& dev, IFparm (&modelRows)[N]) {
    dev.DEVpublic.numModelParms = static_cast<int32_t>(N);
    dev.DEVpublic.modelParms = modelRows;
}
