// How long result data outlive the process: the temporary data folder, the
// option that says when its files go ("Never", "OnStart", "OnClose",
// "OnDelete") and the start-up and exit hooks that act on it.
#include "output/GroupLifetime.h"

#include <strings.h>

#include "platform/brismol/Hooks.h"
#include "platform/brismol/Options.h"
#include "platform/gorlith/VecReports.h"
#include "platform/gorlith/VecStore.h"

namespace {

std::string g_tempDataDir;

MakeOption groupDeleteOption("VudDataGroupDelete", "Never");
MakeOption groupPersistenceOption("GroupPersistence", 3);

bool deleteWhen(const char* when) { return strcasecmp(sp_GetStringOption("VudDataGroupDelete").c_str(), when) == 0; }

AutoFunc initCli("InitCli", [](void*) { simdata_ResolveTempDataDir(); });
AutoFunc postInit("PostInit", [](void*) {
    if (deleteWhen("OnStart")) vec_DeleteTempData(g_tempDataDir);
});
AutoFunc exitCli("ExitCli", [](void*) {
    vec_DestroyAllGroups();
    if (deleteWhen("OnClose") || deleteWhen("OnDelete")) vec_DeleteTempData(g_tempDataDir);
});

}  // namespace

void simdata_ResolveTempDataDir() { g_tempDataDir = vec_ResolveTempDataDir(); }

const std::string& simdata_GetTempDataDir() { return g_tempDataDir; }
