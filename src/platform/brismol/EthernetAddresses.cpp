/*
 * Walks the system's interface list and appends nothing unless an entry carries a usable
 * link-layer address, which it then formats as text.
 */
#include "platform/brismol/EthernetAddresses.h"

#include <ifaddrs.h>
#include <netpacket/packet.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <string>

void sp_GetEthernetAddresses(StringList& out, int) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return;
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_PACKET) continue;
        sockaddr_ll ll;
        // Copying into a sockaddr_ll gives access to the link-layer fields without an aliasing
        // cast.
        std::memcpy(&ll, a->ifa_addr, sizeof ll);
        if (ll.sll_halen != 6) continue;
        bool zero = true;
        for (int i = 0; i < 6; ++i) zero = zero && ll.sll_addr[i] == 0;
        if (zero) continue;
        // Six pairs and five colons take 17 characters, plus the terminator.
        char text[18];
        std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", ll.sll_addr[0], ll.sll_addr[1],
                      ll.sll_addr[2], ll.sll_addr[3], ll.sll_addr[4], ll.sll_addr[5]);
        out.prepend(text);
    }
    freeifaddrs(list);
}
