// The remote display's status block (id 28): three reals, two texts and the
// status code, 36 + both text lengths bytes.
#pragma once

#include "platform/brismol/CopyData.h"

#include <string>

class SimulatorStatusInterface;

struct SendVudStatus : CopyDataObject {
    double real1 = 0, real2 = 0, real3 = 0;
    std::string text1, text2;
    int32_t code = 0;
    void writeBlock(ByteWriter& out) const override;
    // The engine only sends it; a peer reads it with this.
    bool readBlock(ByteReader& in, DataMessageTranceiver* channel) override;
    int64_t getBlockBytes() const override { return 36 + int64_t(text1.size() + text2.size()); }
};

SimulatorStatusInterface* main_NewStatusRemote();
