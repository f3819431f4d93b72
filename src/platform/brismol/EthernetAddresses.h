// The host's Ethernet (hardware) addresses as texts.
#pragma once

#include "platform/brismol/StringList.h"

// One text per interface with a hardware address of six bytes that is not
// all zero (the loopback has none), lower-case hex pairs joined by ":";
// prepended in the order the system lists the interfaces. The mode is
// accepted for call compatibility.
void sp_GetEthernetAddresses(StringList& out, int mode = 2);
