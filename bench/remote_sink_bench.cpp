// Result throughput of an output's values to their reader:
//
//   InProcess/<N>     N vectors' values through the value buffers and a ring
//                     in process memory to a sink in this process, which
//                     copies each handed block out and gives it back
//   SharedMemory/<N>  the same through a ring in shared memory to a front
//                     end (a thread here, with its own socket and its own
//                     mapping of the ring), told by the remote sink with one
//                     held-notice message per point, as an output commits
//
// Bytes are the values carried (8 per value); the figure is MB/s of them.
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

#include "output/FrontEndServices.h"
#include "output/RemoteVudData.h"
#include "output/VudDataBuffer.h"
#include "platform/brismol/Options.h"
#include "platform/brismol/tests/SocketPeer.h"

namespace {

constexpr int kPoints = 2000;

// The in-process reader: copies each block out and recycles it.
class CopySink : public NewVudData {
public:
    int dataWritten(int, int64_t) override { return 0; }
    int addGroupDivision(const std::string&) override { return 0; }
    int makeGroup(const std::string&, const std::string&, uint32_t, std::string&) override { return 0; }
    int setGroup(const std::string&) override { return 0; }
    int initialiseGroup(const std::string&, int) override { return 0; }
    int createVectors(VudVectorSpec*, int, int*) override { return 0; }
    int makeStringOrAlias(const VudVectorSpec*) override { return 0; }
    int getBufferSizes(BufferSizes&) override { return 0; }
    VecDivision* addDivision(std::shared_ptr<VecDataFile>, const std::string&, VecVariableList, bool,
                             const std::string&, const std::string&, const std::string&) override {
        return nullptr;
    }
    int makeStringOrAlias(std::string_view, std::string_view, int) override { return 0; }
    int setSharedBlock(int id) override {
        token_ = SharedBlockToken::copy(id);
        return 0;
    }
    int addSharedBlock(int, int64_t id, int64_t bytes) override {
        SharedBlockManager* ring = token_.get();
        std::memcpy(copy_, ring->blockData(id), size_t(bytes));
        ring->recycle(id);
        return 0;
    }
    int finishVector(int) override { return 0; }
    int setGroupAttributes(const TraceRequest&) override { return 0; }
    int endAnalysis(const ProbeUpdateInfo&) override { return 0; }
    int beginProbing() override { return 0; }
    int updateProbes(const ProbeUpdateInfo&) override { return 0; }
    int getProbedVectors(std::vector<std::string>&, int& n) override {
        n = 0;
        return 0;
    }

private:
    SharedBlockToken token_;
    uint8_t copy_[1 << 20];
};

// Writes kPoints points of n values through the sink, as an output commits them.
void writePoints(const std::shared_ptr<NewVudData>& sink, const SharedBlockToken& ring, int n) {
    std::vector<std::unique_ptr<SharedBlockWriteDataHandler>> handlers;
    std::vector<VudDataBuffer> buffers;
    for (int i = 0; i < n; ++i) handlers.push_back(std::make_unique<SharedBlockWriteDataHandler>(sink, ring, i));
    for (int i = 0; i < n; ++i) buffers.emplace_back(*handlers[size_t(i)]);
    for (int p = 0; p < kPoints; ++p) {
        sink->flush(true);
        for (int i = 0; i < n; ++i) buffers[size_t(i)].appendReal(p * 1e-6 + i);
        for (int i = 0; i < n; ++i) buffers[size_t(i)].commit();
        sink->flush(false);
    }
    for (VudDataBuffer& b : buffers) b.close();
}

void BM_InProcess(benchmark::State& state) {
    const int n = int(state.range(0));
    auto sink = std::make_shared<CopySink>();
    for (auto _ : state) {
        SharedBlockToken ring(sp_ChooseVecBufferSize(n), 2 * n, RingMemory::Process);
        sink->setSharedBlock(ring.id());
        writePoints(sink, ring, n);
        sink->setSharedBlock(-1);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kPoints * n * 8);
}
BENCHMARK(BM_InProcess)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The main link as the sink asks it for its result channel.
SocketPeer* listener = nullptr;
std::string runtimeFolder;
bool connected() { return true; }
int sendBlock(const CopyDataObject& block, int) {
    std::vector<uint8_t> bytes = sp_BlockBytes(block);
    ByteReader in(bytes.data(), bytes.size());
    in.str();
    const std::string peer = in.str();
    if (in.i32() == 0) listener->listen(runtimeFolder + "/halvern/" + peer);
    return 0;
}
void postBlock(const CopyDataObject&, int) {}
const FrontEndServices services = {connected, sendBlock, postBlock};

void BM_SharedMemory(benchmark::State& state) {
    const int n = int(state.range(0));
    PrivateRuntimeFolder folder;
    ::mkdir((folder.path + "/halvern").c_str(), 0700);
    runtimeFolder = folder.path;
    SocketPeer peer;
    listener = &peer;
    simdata_SetFrontEndServices(&services);
    std::atomic<bool> stop{false};
    auto sink = std::make_shared<RemoteVudData>();
    std::thread frontEnd([&] {
        while (peer.listenFd.load() < 0) std::this_thread::yield();
        if (!peer.accept(5000)) return;
        std::unique_ptr<SharedBlockManager> ring;
        std::vector<uint8_t> copy(1 << 20);
        const std::vector<uint8_t> ok = {24, 0, 0, 0, 12, 0, 0, 0, 0, 0, 0, 0};
        while (!stop) {
            std::vector<uint8_t> m = peer.next(20);
            if (m.empty()) continue;
            ByteReader in(m.data() + 8, m.size() - 8);
            const int code = m[0];
            if (code == 4) ring = SharedBlockManager::open(in.str());
            auto take = [&](int64_t id, int64_t bytes) {
                if (!ring) return;
                std::memcpy(copy.data(), ring->blockData(id), size_t(bytes));
                ring->recycle(id);
            };
            if (code == 10) {
                in.i32();
                const int64_t id = in.i64();
                take(id, in.i64());
            } else if (code == 20) {
                in.str();
                const int32_t k = in.i32();
                for (int32_t i = 0; i < k; ++i) {
                    const int32_t kind = in.i32();
                    in.i32();
                    const int64_t id = in.i64(), bytes = in.i64();
                    if (kind == 0) take(id, bytes);
                }
            }
            if (code != 23) peer.send(ok);
        }
    });
    sink->connect();
    for (auto _ : state) {
        SharedBlockToken ring(sp_ChooseVecBufferSize(n), 2 * n, RingMemory::Shared);
        sink->setSharedBlock(ring.id());
        writePoints(sink, ring, n);
        sink->setSharedBlock(-1);
    }
    stop = true;
    frontEnd.join();
    sink.reset();
    simdata_SetFrontEndServices(nullptr);
    state.SetBytesProcessed(int64_t(state.iterations()) * kPoints * n * 8);
}
BENCHMARK(BM_SharedMemory)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
