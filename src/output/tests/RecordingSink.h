// A result sink for the value buffer tests.
#pragma once

#include <string>
#include <vector>

#include "output/VudData.h"

// A sink that keeps every handover and answers what the test asks; it
// leaves the blocks handed over as they are (nothing gives them back unless
// the test does).
class RecordingSink : public NewVudData {
public:
    // Serves both lists; entries in written carry block -1, since dataWritten names no block.
    struct Handover {
        int index;
        int64_t block;
        int64_t bytes;
    };
    // Recorded before answering, so a call that the test makes fail is still kept. addSharedBlock
    // works the same way.
    int dataWritten(int index, int64_t bytes) override {
        written.push_back({index, -1, bytes});
        return answer;
    }
    // No division is made, so a caller under test gets null and must not use it.
    VecDivision* addDivision(std::shared_ptr<VecDataFile>, const std::string&, VecVariableList, bool,
                             const std::string&, const std::string&, const std::string&) override {
        return nullptr;
    }
    int makeStringOrAlias(std::string_view, std::string_view, int) override { return 0; }
    int addGroupDivision(const std::string&) override { return 0; }
    int makeGroup(const std::string&, const std::string&, uint32_t, std::string&) override { return 0; }
    int setGroup(const std::string&) override { return 0; }
    int initialiseGroup(const std::string&, int) override { return 0; }
    int createVectors(VudVectorSpec*, int, int*) override { return 0; }
    int makeStringOrAlias(const VudVectorSpec*) override { return 0; }
    // Reports success but leaves the sizes as the caller set them.
    int getBufferSizes(BufferSizes&) override { return 0; }
    int setSharedBlock(int) override { return 0; }
    int setGroupAttributes(const TraceRequest&) override { return 0; }
    int addSharedBlock(int index, int64_t block, int64_t bytes) override {
        handovers.push_back({index, block, bytes});
        return answer;
    }
    // Returns 0 whatever answer holds, so a test can make the handovers fail while finishing still
    // succeeds.
    int finishVector(int index) override {
        finished.push_back(index);
        return 0;
    }
    int endAnalysis(const ProbeUpdateInfo&) override { return 0; }
    int beginProbing() override { return 0; }
    int updateProbes(const ProbeUpdateInfo&) override { return 0; }
    int getProbedVectors(std::vector<std::string>&, int& count) override {
        count = 0;
        return 0;
    }
    // Read at the time of the call, so a test can change it midway, for example to let two blocks
    // through and fail the third.
    int answer = 0;
    // Two separate lists: order is kept within one, but not between a block handover and a
    // dataWritten call.
    std::vector<Handover> handovers, written;
    std::vector<int> finished;
};
