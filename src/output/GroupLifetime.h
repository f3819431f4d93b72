// The temporary data folder of the process (resolved by the "InitCli" hook:
// $TMPDIR, else /tmp; empty before), where a run that names no data file
// writes its groups. Its engine files ("halvern-*.tmp", and the data files
// this process made there for groups) are deleted at start-up when the option VudDataGroupDelete is "OnStart", at
// exit when it is "OnClose" or "OnDelete"; an empty folder text deletes
// nothing. Every group is destroyed at exit ("ExitCli").
#pragma once

#include <string>

void simdata_ResolveTempDataDir();
const std::string& simdata_GetTempDataDir();
