/*
 * Turns simulator error codes into rows, names, flags and message texts. Codes are dense from 1 to
 * kErrorCodeCount, so both tables are indexed by code - 1 and must stay in step with each other
 * and with the SimErrorCode enum. A start-up object copies the message texts into the rows, and
 * from then on the shown functions only read the table. The flag and message queries both go
 * through the row look-up, which decides what counts as a known code.
 */
#include "Ckt/ErrorCodes.h"

#include <cstdio>
#include <strings.h>

namespace {

// Names and flags are static data; the messages are copied in at start-up.
ErrorCodeInfo g_rows[kErrorCodeCount] = {
    {1, "E_PAUSE", nullptr, 0},
    {2, "E_PANIC", nullptr, 0},
    {3, "E_EXISTS", nullptr, 0},
    {4, "E_NODEV", nullptr, 0},
    {5, "E_NOMOD", nullptr, 0},
    {6, "E_NOTERM", nullptr, 0},
    {7, "E_BADPARM", nullptr, 0},
    {8, "E_NOMEM", nullptr, 0},
    {9, "E_UNSUPP", nullptr, 0},
    {10, "E_UNSUPPORTED", nullptr, 0},
    {11, "E_PARMVAL", nullptr, 0},
    {12, "E_NOTFOUND", nullptr, 0},
    {13, "E_FEWPARAM", nullptr, 0},
    {14, "E_MANYPARAM", nullptr, 0},
    {15, "E_BADSWITCHPARAM", nullptr, 0},
    {16, "E_FILEOPENFAIL", nullptr, 0},
    {17, "E_FILENOVALUES", nullptr, 0},
    {18, "E_BADPWL", nullptr, 0},
    {19, "E_BADEXPR", nullptr, 0},
    {20, "E_BADEXPR_QUIET", nullptr, 0},
    {21, "E_BADPARAMEXPR", nullptr, 0},
    {22, "E_BADMATRIX", nullptr, 0},
    {23, "E_SINGULAR", nullptr, 0},
    {24, "E_ITERLIM", nullptr, 0},
    {25, "E_ORDER", nullptr, 0},
    {26, "E_METHOD", nullptr, 0},
    {27, "E_TIMESTEP", nullptr, 1},
    {28, "E_ASKCURRENT", nullptr, 0},
    {29, "E_ASKPOWER", nullptr, 0},
    {30, "E_NODUNDEF", nullptr, 0},
    {31, "ER_SINGULAR", nullptr, 0},
    {32, "ER_GENERAL", nullptr, 0},
    {33, "E_MATHERR", nullptr, 0},
    {34, "E_OUTOFRANGE", nullptr, 0},
    {35, "E_TRANNOCONV", nullptr, 1},
    {36, "E_DCNOCONV", nullptr, 1},
    {37, "E_MAXNODES", nullptr, 0},
    {38, "E_MAX_EVT_INSTS", nullptr, 0},
    {39, "E_MAX_EVT_NODES", nullptr, 0},
    {40, "E_MAX_EVT_PORTS", nullptr, 0},
    {41, "E_MAX_EVT_OUTPUTS", nullptr, 0},
    {42, "E_TOOMANYSTATES", nullptr, 0},
    {43, "E_INTERN", nullptr, 0},
    {44, "E_USERABORT", nullptr, 0},
    {45, "E_PTAITERLIMIT", nullptr, 1},
    {46, "E_PTANOCONV", nullptr, 1},
    {47, "E_GMINITERLIMIT", nullptr, 1},
    {48, "E_GMINNOCONV", nullptr, 1},
    {49, "E_SOURCEITERLIMIT", nullptr, 1},
    {50, "E_SOURCENOCONV", nullptr, 1},
    {51, "E_FPERROR", nullptr, 0},
    {52, "E_XMISSIONLINE", nullptr, 0},
    {53, "E_INISOUT", nullptr, 0},
    {54, "E_SHORT", nullptr, 0},
    {55, "E_TOLEXPR", nullptr, 0},
    {56, "E_INVALIDTOL", nullptr, 0},
    {57, "E_REPEAT", nullptr, 0},
    {58, "E_NODELIMIT", nullptr, 0},
    {59, "E_BADSTARTTIME", nullptr, 0},
    {60, "E_NEGTIME", nullptr, 0},
    {61, "E_DUP_INST", nullptr, 0},
    {62, "E_BADTRANSNAPSHOT", nullptr, 0},
    {63, "E_WRONGLANG", nullptr, 0},
    {64, "E_WRITEDATAERROR", nullptr, 0},
    {65, "E_FINISH", nullptr, 0},
};

// The position in this list is the only link to a code: entry i belongs to code i + 1. The text
// for code 23 is several adjacent literals that join into one entry, so a comma between them would
// shift every later message by one. Codes 31, 32 and 63 have empty texts that must stay as
// placeholders for the same reason. A list that is too short still compiles and leaves null
// pointers at its end, so a new code needs its row, its text and a higher kErrorCodeCount
// together.
const char* const kMessages[kErrorCodeCount] = {
    "Pause requested",
    "Internal simulator error #14",
    "Internal simulator error #2",
    "Internal simulator error #21",
    "Internal simulator error #12",
    "Internal simulator error #11",
    "Insufficient or incorrect parameters specified",
    "Out of Memory (simulator)",
    "Internal simulator error #16",
    "Not supported by this version",
    "Parameter value is illegal.",
    "Internal simulator error #22",
    "Too few parameters have been specified",
    "Too many parameters have been specified",
    "Switch resistance must be positive and non-zero",
    "Could not open file",
    "Could not read any values from the file\nThis could be due to a corrupt file\nor a memory allocation failure",
    "Bad PWL definition\nThe PWL or PWLFILE definition either has zero time steps or is non-monotonic",
    "Error in arbitrary source expression",
    "Internal simulator error #24",
    "Internal simulator error #23",
    "Error in matrix. Circuit cannot be simulated.",
    "Matrix is singular.\nThis could be due to a floating node or a loop of\nvoltage sources and/or inductors. Check "
    "also that\n"
    "there is a ground connection",
    "Internal simulator error #8",
    "Unsupported integration order",
    "Unsupported integration method",
    "Timestep too small",
    "Internal simulator error #6",
    "Internal simulator error #7",
    "Specified output node could not be found",
    "",
    "",
    "A floating point error has occurred.",
    "A floating point 'out of range' error occurred during the run.\nThere may be inaccuracies in the result.",
    "No convergence in transient analysis",
    "No convergence in DC analysis",
    "Circuit too large to simulate.\nThe number of analog nodes exceeds the limit",
    "Circuit too large to simulate.\nThe number of event-driven instances exceeds the limit",
    "Circuit too large to simulate.\nThe number of event-driven nodes exceeds the limit",
    "Circuit too large to simulate.\nThe number of event-driven ports exceeds the limit",
    "Circuit too large to simulate.\nThe number of event-driven outputs exceeds the limit",
    "Circuit too large to simulate.\nThe number of analog instances exceeds the limit",
    "Internal simulator error #1",
    "User aborted analysis",
    "Cannot find DC operating point - Iteration limit exceeded in pseudo transient analysis",
    "Cannot find DC operating point - No convergence in pseudo transient analysis",
    "Cannot find DC operating point - Iteration limit exceeded in GMIN stepping",
    "Cannot find DC operating point - No convergence in GMIN stepping",
    "Cannot find DC operating point - Iteration limit exceeded in SOURCE stepping",
    "Cannot find DC operating point - No convergence in SOURCE stepping",
    "Internal simulator error #20",
    "PZ analysis: Transmission lines not supported",
    "PZ analysis: Transfer function is unity",
    "PZ analysis: Input or output shorted",
    "Cannot use expressions for tolerance parameters",
    "Tolerances may only be applied to real parameters",
    "Repeat run",
    "Node voltage limit exceeded",
    "Start time must be less than stop time",
    "Transient parameters may not be negative",
    "An instance of that name already exists",
    "Illegal transient snapshot definition",
    "",
    "An error occurred while writing simulation data",
    "Simulation aborted by device",
};

// The constructor does its work while the program's static objects are being built. Both tables
// hold only constants and are therefore ready before it runs, but static objects in other source
// files may be built earlier and can then see rows whose message is still null.
struct ErrorMessageInit {
    ErrorMessageInit() { net_InitErrorMessages(); }
} g_errorMessageInit;

}  // namespace

// Stores pointers to the literals and copies no text, so a repeated call writes the same values
// again and nothing has to be freed.
void net_InitErrorMessages() {
    for (int i = 0; i < kErrorCodeCount; ++i) g_rows[i].message = kMessages[i];
}

// Direct indexing instead of a search: code 27 reads g_rows[26]. The returned pointer refers to
// the static table, so it stays valid for the whole run and the caller must not free it.
const ErrorCodeInfo* net_GetErrorCodeInfo(int code) {
    // Success (0), negative values and codes above 65 are turned away here, before they can index
    // outside the table.
    if (code < 1 || code > kErrorCodeCount) return nullptr;
    const ErrorCodeInfo* row = &g_rows[code - 1];
    // Confirms that the row found by position carries the requested code, so a row put in the
    // wrong place gives null and not another error's data.
    return row->code == code ? row : nullptr;
}

// Linear search over the whole name, ignoring case: "e_timestep" gives 27. A prefix does not
// match, which keeps E_UNSUPP (9) and E_UNSUPPORTED (10) apart.
int net_ErrorCodeFromName(const char* name) {
    if (!name) return -1;
    for (const ErrorCodeInfo& row : g_rows)
        if (strcasecmp(row.name, name) == 0) return row.code;
    return -1;
}

// The result 0 has three sources: success, an unknown code, and a known code without the flag. A
// caller that must tell them apart needs net_GetErrorCodeInfo.
int net_ErrorCodeFlags(int code) {
    const ErrorCodeInfo* row = net_GetErrorCodeInfo(code);
    return row ? row->flag : 0;
}

// An empty result does not prove success, because codes 31, 32 and 63 also have empty texts.
// Callers should test the code itself.
JString net_ErrorCodeMessage(int code) {
    if (code == 0) return JString("");
    // Falls back to the constant list when a row's message is null, so a call made during static
    // construction, before the rows are filled, still gets the right text.
    if (const ErrorCodeInfo* row = net_GetErrorCodeInfo(code))
        return JString(row->message ? row->message : kMessages[code - 1]);
    // The fixed text takes 19 characters and a 32-bit int at most 11, so 64 bytes hold the longest
    // result with its terminator.
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "Unknown error code %d", code);
    return JString(buffer);
}
