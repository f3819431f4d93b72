// The front-end link's decoding under any bytes: the input is written into
// a channel as a peer would send it, and every message the channel frames
// from it is read as a command, as a typed block of each receiver, and as
// each reply of the result channel. Shared by the libFuzzer target and the
// replay of its corpus; answers the empty text when all went soundly.
#pragma once

#include "Fte/FrontEndLink.h"
#include "output/FrontEndBlocks.h"
#include "output/RemoteVudData.h"
#include "platform/brismol/CopyData.h"
#include "platform/brismol/DataMessage.h"

#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace fuzz_link {

class Channel : public DataMessageTranceiver {
public:
    Channel() : DataMessageTranceiver("Fuzz", "FuzzPeer") {}
    void onMessage(const uint8_t* m, size_t n) override {
        ++messages;
        if (n < 8 || (m[4] | m[5] << 8 | m[6] << 16 | uint32_t(m[7]) << 24) != n) problem = "a frame of the wrong size";
        std::string line, folder, mode;
        if (fte_ReadCommandMessage(m, n, line, folder, mode) && line.size() + folder.size() + mode.size() + 20 != n)
            problem = "a command whose texts do not add up to its size";
        // Blocks: the receivers are registered at start-up; answers go
        // nowhere, as no front end is connected.
        sp_DecodeCopyDataMessage(m, n, nullptr, nullptr);
        for (int16_t code : {3, 7, 17, 22, 24}) {
            RemoteVudData sink;
            sink.expectReply(code);
            sink.onReply(m, n);
            std::vector<std::string> names;
            int count = 0;
            if (sink.replied() && code == 17) sink.getProbedVectors(names, count);
        }
    }
    int messages = 0;
    std::string problem;
};

}  // namespace fuzz_link

inline std::string fuzz_LinkMessages(const uint8_t* data, size_t size) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return std::string();
    fuzz_link::Channel channel;
    channel.adopt(pair[0]);
    // Written in pieces, as a stream may arrive, then the peer is gone.
    size_t at = 0;
    while (at < size) {
        const size_t piece = std::min<size_t>(size - at, 1 + (data[at] % 97));
        if (::send(pair[1], data + at, piece, MSG_NOSIGNAL) < 0) break;
        at += piece;
        channel.processEvents(0);
    }
    ::close(pair[1]);
    for (int i = 0; i < 4 && channel.isConnected(); ++i) channel.processEvents(0);
    if (channel.isConnected()) return "the link outlived its peer";
    return channel.problem;
}
