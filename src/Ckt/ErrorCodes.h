#pragma once
// Simulator error codes: one engine-wide table of the codes that circuit,
// device, expression and analysis operations return (0 is success).

#include "platform/brismol/JString.h"

enum SimErrorCode : int {
    E_PAUSE = 1,
    E_PANIC = 2,
    E_EXISTS = 3,
    E_NODEV = 4,
    E_NOMOD = 5,
    E_NOTERM = 6,
    E_BADPARM = 7,
    E_NOMEM = 8,
    E_UNSUPP = 9,
    E_UNSUPPORTED = 10,
    E_PARMVAL = 11,
    E_NOTFOUND = 12,
    E_FEWPARAM = 13,
    E_MANYPARAM = 14,
    E_BADSWITCHPARAM = 15,
    E_FILEOPENFAIL = 16,
    E_FILENOVALUES = 17,
    E_BADPWL = 18,
    E_BADEXPR = 19,
    E_BADEXPR_QUIET = 20,
    E_BADPARAMEXPR = 21,
    E_BADMATRIX = 22,
    E_SINGULAR = 23,
    E_ITERLIM = 24,
    E_ORDER = 25,
    E_METHOD = 26,
    E_TIMESTEP = 27,
    E_ASKCURRENT = 28,
    E_ASKPOWER = 29,
    E_NODUNDEF = 30,
    ER_SINGULAR = 31,
    ER_GENERAL = 32,
    E_MATHERR = 33,
    E_OUTOFRANGE = 34,
    E_TRANNOCONV = 35,
    E_DCNOCONV = 36,
    E_MAXNODES = 37,
    E_MAX_EVT_INSTS = 38,
    E_MAX_EVT_NODES = 39,
    E_MAX_EVT_PORTS = 40,
    E_MAX_EVT_OUTPUTS = 41,
    E_TOOMANYSTATES = 42,
    E_INTERN = 43,
    E_USERABORT = 44,
    E_PTAITERLIMIT = 45,
    E_PTANOCONV = 46,
    E_GMINITERLIMIT = 47,
    E_GMINNOCONV = 48,
    E_SOURCEITERLIMIT = 49,
    E_SOURCENOCONV = 50,
    E_FPERROR = 51,
    E_XMISSIONLINE = 52,
    E_INISOUT = 53,
    E_SHORT = 54,
    E_TOLEXPR = 55,
    E_INVALIDTOL = 56,
    E_REPEAT = 57,
    E_NODELIMIT = 58,
    E_BADSTARTTIME = 59,
    E_NEGTIME = 60,
    E_DUP_INST = 61,
    E_BADTRANSNAPSHOT = 62,
    E_WRONGLANG = 63,
    E_WRITEDATAERROR = 64,
    E_FINISH = 65,
};

// One row of the table. `flag` marks convergence and time-step failures,
// after which a run over several steps may go on with the next step.
struct ErrorCodeInfo {
    int code;
    const char* name;
    const char* message;  // filled at start-up by net_InitErrorMessages
    unsigned char flag;
};

inline constexpr int kErrorCodeCount = 65;

// Code of the row whose name equals `name` without regard to case; -1 if none.
int net_ErrorCodeFromName(const char* name);
// 1 for a convergence or time-step failure, else 0 (also for unknown codes).
int net_ErrorCodeFlags(int code);
// Empty for 0, the row's message for a known code, else "Unknown error code %d".
JString net_ErrorCodeMessage(int code);
// Fills the message column; runs once at start-up, harmless to call again.
void net_InitErrorMessages();
// The row of a code, or null when it has none.
const ErrorCodeInfo* net_GetErrorCodeInfo(int code);
