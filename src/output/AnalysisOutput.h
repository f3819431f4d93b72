// Result output of one analysis: the group it writes, the signals it saves,
// and its in-process result sink. Run control opens one per analysis (and per
// step of a stepped run, as a further division of the same group), writes
// every point through it and closes it; analyses see only the opaque pointer.
#pragma once

#include <bit>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Ckt/CktDeviceAbi.h"
#include "Ckt/DevDefs.h"
#include "Ri/SignalTable.h"
#include "analysis/OutputServices.h"
#include "devices/RowAsks.h"
#include "output/ColumnBuffers.h"
#include "output/DiskSpace.h"
#include "output/Probing.h"
#include "output/SignalSelection.h"
#include "output/VudData.h"
#include "output/VudDataBuffer.h"
#include "platform/gorlith/SharedBlock.h"
#include "platform/gorlith/VecStore.h"

class VecDataFile;
struct ExtVudOutputRequest;

// What run control tells result output about the run in progress.
struct OutputRunContext {
    // The data file the run names, open: every group of the run writes its
    // plots into it. Null when the run names none: each group then gets a
    // file of its own in the temporary data folder.
    std::shared_ptr<VecDataFile> dataFile;
    uint32_t runId = 0;
    std::string title;  // the netlist's title
    std::string date;
    bool keepInternal = false;  // save internal device nodes too
    // The netlist's keep rules, when it has any: whether a signal is saved
    // (`ac` for a small-signal analysis). Without them every node voltage
    // and branch current is saved, internal nodes only with keepInternal.
    std::function<bool(const OutputRecord& record, bool ac)> keep;
    // The group the run appends to (`Run /append`, `/sweep continue`):
    // every output of the run becomes a further division of it.
    std::string appendGroup;
    bool sweepContinues = false;  // more sweep steps follow this run
    std::string label;            // names the first division of each output
    // The results are the front end's: each output hands them to a remote
    // sink, which tells the front end the data file to write
    // (`remoteDataFile`, empty when the run names none); no group or data
    // file of this process holds them.
    bool remote = false;
    std::string remoteDataFile;
};
void simdata_SetRunContext(const OutputRunContext* context);
const OutputRunContext* simdata_GetRunContext();
// The division name of a run label: "R1=10k" (or "R1 10k") gives "R1=10000";
// a label of one word is taken as it stands.
std::string simdata_LabelDivision(const std::string& label);

// Start, stop and logarithmic flag of the swept variable of the circuit's
// current analysis; nonzero when they cannot be given. Run control installs it.
using AnalysisRangeReader = int (*)(CktCircuit* ckt, double* start, double* stop, int* logarithmic);
void simdata_SetAnalysisRangeReader(AnalysisRangeReader reader);

class AnalysisOutput {
public:
    // Opens the output the request describes: makes it, begins its first
    // division, writes the group's string vectors, attaches the data file
    // and starts the live display. Null with the message in `error` when it
    // could not be initialised, null with no message when the request asks
    // to be left out of a run that appends.
    static AnalysisOutput* open(OutputRequest& request, const OutputRunContext& context, std::string& error);
    // The output made: its sink, its group (made, or the one the run or the
    // job goes on in), its vectors selected and created in the sink.
    static AnalysisOutput* construct(const OutputRequest& request, const OutputRunContext& context, std::string& error);
    // Attaches the group to its data file: the run's, else one named after
    // the group in the temporary data folder. Skipped for an output that
    // goes on in an existing group. False with the message in `error`.
    bool initialise(bool appending, std::string& error);
    // A string vector of the group (a sink code).
    int addStringVector(const std::string& name, const std::string& value);
    // A new division of the group; points written before it stay in the
    // one before. True when the sink took it.
    bool addDivision(const std::string& name);
    // Reports every buffer's filled bytes to the sink (a division begins).
    void commitBuffers();
    const std::string& dataFile() const { return dataFile_; }
    int32_t totalBufferBytes() const { return totalBufferBytes_; }
    double rangeStart() const { return start_; }
    double rangeStop() const { return stop_; }
    int logarithmic() const { return logarithmic_; }
    NewVudData& sink() { return *sink_; }
    ~AnalysisOutput();
    AnalysisOutput(const AnalysisOutput&) = delete;
    AnalysisOutput& operator=(const AnalysisOutput&) = delete;

    // One point: the analysis's `count` values (imaginary parts for a complex
    // output). False when the data file refused it. The co-simulators are
    // asked for the new samples of every event-driven output; at the last
    // point (`extendEvents`) each holds its last value up to the reference.
    bool writePoint(double reference, const double* real, const double* imag, int count, bool extendEvents = false);
    // A device's own vector: `n` reference values (its own scale; none in an
    // output without a scale) and `n` values, appended to the vector of that
    // name (case ignored; of equal names the one made last). A name that is
    // no device-written vector of this output is ignored. 0.
    int appendVectorData(const char* name, const double* reference, const double* values, int n);
    // One sample of an event-driven output, delivered by a co-simulator.
    static void eventSample(ExtVudOutputRequest* request, double time, double value);

    // A vector with a scale of its own (an event-driven or device-written
    // output). A raw plot has one scale, so at close each one that holds
    // values is written to the data file as a plot of its own (also when
    // the output is finished and kept): its scale
    // (the output's, named as in its plot; none in an operating point) and
    // the vector.
    struct OwnScaleVector {
        int vector = -1;      // its place in vectors()
        bool scaled = false;  // it has reference values
        std::vector<double> reference, values;
    };
    // Those of the current division.
    const std::vector<OwnScaleVector>& ownScaleVectors() const { return ownScale_; }
    // Finishes the division (the point count stands in the file); idempotent.
    bool close();
    // Finishes the division but keeps the output open for more points (a
    // transient extended to a later stop time). When another plot has been
    // written after it meanwhile, the further points go to a new division of
    // the same group, named "continued".
    bool finishKeep();
    // Finished with finishKeep and no point written since.
    bool keptAsFinished() const { return kept_; }
    bool flush();
    // Hands every buffer's partly filled block over to the sink.
    void flushBuffers();

    // Live display (the front end's probes): started at open for an output
    // with a reference vector; an update when due, or at once when forced.
    void beginProbing();
    void markProbedVectors();
    void getProbeInfo(ProbeUpdateInfo& info) const;
    void updateProbes(const ProbeUpdateInfo& info, bool force);
    int probeCount() const { return probeCount_; }
    const std::vector<int>& probedVectors() const { return probedVectors_; }
    bool hasReference() const { return hasReference_; }

    // Write buffer faults of all buffers: times a writer waited for a block.
    int writeBufferFaults() const;
    // The ring of blocks the buffers fill (none before the first point).
    const SharedBlockToken& ring() const { return ring_; }
    const ColumnBuffers& buffers() const { return buffers_; }

    VecGroup& group() { return *group_; }
    // The result group's name (the front end's group in a remote output,
    // which has no group here).
    const std::string& groupName() const { return groupName_; }
    bool isRemote() const { return remote_; }
    VecDivision* division() { return division_; }
    const std::string& analysisName() const { return analysisName_; }
    int kindCode() const { return kindCode_; }
    bool complex() const { return complex_; }
    bool appending() const { return appending_; }
    // The output's vectors in selection order (the reference vector first).
    const std::vector<OutputVector>& vectors() const { return vectors_; }
    int64_t points() const { return division_ ? division_->points() : 0; }
    // A point was refused because the data file's disk is too full to go on.
    // The disk check stopped the output, or the disk refused a write for
    // want of space.
    bool diskFull() const {
        return diskFull_ || (division_ && division_->fileShared() && division_->fileShared()->diskFull());
    }
    // Why the ring of blocks could not be made (an errno value), 0 when it was.
    int ringError() const { return ringError_; }

private:
    friend void simdata_SelectSignals(AnalysisOutput& out, const OutputRequest& request,
                                      const OutputRunContext& context, VecVariables& variables);
    AnalysisOutput() = default;
    friend void simdata_UpdateProbes(AnalysisOutput* output, bool force);
    friend struct OutputStampAccess;  // a test sets the point stamp near its wrap
    // Creates the sink's vectors, one per data-file column, the scale first;
    // a vector refused is not stored. False when the group does not exist.
    bool createVectors(const VecVariables& variables, bool acceptExisting, uint8_t vectorOption);
    // Makes the ring and one buffer per saved vector, before the first value.
    void startWriting();
    // Asks for the event-driven outputs' new samples; holds each flat up to
    // `reference` when `extend`.
    void requestEvents(double reference, bool extend);
    // The own-scale vectors' plots, after the output's own; false when the
    // data file refused one.
    bool writeOwnScalePlots();

    std::shared_ptr<VecGroup> group_;
    std::shared_ptr<NewVudData> sink_;  // shared with the buffers' handlers
    VecDivision* division_ = nullptr;
    void computeVector(OutputVector& v, double reference, const double* real, const double* imag, int count);
    // A device current or instance quantity at this point, from its device.
    void askInstance(OutputVector& v);
    // The same without a word when the device cannot answer: false, and
    // the vector left as it was for askInstance to report.
    bool tryAskInstance(OutputVector& v);
    bool askValue(GENinstance* instance, int32_t paramId, uint8_t ask, bool complex, double& re, double& im);
    // Every instance quantity of the point asked in the order of the device
    // records in memory: the columns list them in the selection's order,
    // which visits the records at random. A quantity that is its column's
    // value alone goes straight into the point's row.
    void askInstancesInRecordOrder(double* row, size_t width);
    // The vector (at `vector` in the list) takes this point's answer of its
    // slot; false when it has none.
    bool takeAskAnswer(OutputVector& v, size_t vector);
    // Sorts the vectors, at the first point, into those the point's passes
    // write to the row straight (node values and instance quantities of a
    // column each, read by no sum) and those computed through their records.
    void planPoint();
    CktCircuit* circuit_ = nullptr;
    ParamValue askValue_;  // the value record of every instance quantity asked
    std::vector<OutputVector> vectors_;
    // The values computed through the vectors' records, real and imaginary
    // part of vector i at 2i, up to the last vector given one other than
    // +0 (the ground's is +0 at every point): the vectors of a large
    // circuit's output go to their columns without one, and the scale,
    // computed so, is vector 0. Past its end every value reads as +0.
    std::vector<double> values_;
    const double* valueOf(size_t vector) const {
        static constexpr double kZero[2] = {0.0, 0.0};
        return 2 * vector + 2 <= values_.size() ? values_.data() + 2 * vector : kZero;
    }
    size_t indexOf(const OutputVector& v) const { return size_t(&v - vectors_.data()); }
    // Stores the vector's value at this point, negated when it reads its twin.
    void setValue(OutputVector& v, double re, double im) {
        const double a = v.negate ? -re : re, b = v.negate ? -im : im;
        v.writtenAt = stamp_;
        const size_t at = 2 * indexOf(v);
        if (at + 2 > values_.size()) {
            if (std::bit_cast<uint64_t>(a) == 0 && std::bit_cast<uint64_t>(b) == 0) return;
            values_.resize(at + 2, 0.0);
        }
        values_[at] = a;
        values_[at + 1] = b;
    }
    // The own-scale vectors: their values since the division began, and
    // those of earlier divisions of this output, written at close.
    std::vector<OwnScaleVector> ownScale_;
    std::vector<OwnScaleVector> ownScaleDone_;
    bool hasEvents_ = false;
    OutputVectorData vectorData_;  // the vectors' names and sum members
    // The ask entries of the devices whose instances the vectors ask, looked
    // up once at selection (an instance keeps its device); a vector holds
    // its entry's place here, and place 0 is none.
    std::vector<DEVaskFn> askTable_;
    // The point's asks fetch the instance records and the vectors this many
    // asks ahead: the records' first bytes, where a device keeps its nodes, multipliers
    // and solved values. Always inlined: as a call of its own it reads as a
    // function without effect, and the compiler drops the call.
    static constexpr size_t kAskAhead = 12;
    static constexpr int kAskedBytes = 256;
    [[gnu::always_inline]] static void prefetchRecord(const GENinstance* instance) {
        // Addresses as integers: a record may be shorter than the bytes fetched.
        const uintptr_t record = reinterpret_cast<uintptr_t>(instance);
        for (int at = 0; at < kAskedBytes; at += 64) __builtin_prefetch(reinterpret_cast<const void*>(record + at));
        __builtin_prefetch(reinterpret_cast<const void*>(record + kAskedBytes - 1));
    }
    // The asked instance vectors by record address, made at the first point:
    // what each ask needs, and the vector it answers; per vector, where its
    // answer is kept.
    struct AskSlot {
        GENinstance* instance;
        int32_t paramId;
        uint32_t vector;
        // Where its answer goes: the place in the row of a direct slot, else
        // its place in the answers, which keep the vectors' order.
        uint32_t answer;
        uint8_t ask;
        bool complex : 1;
        bool disabled : 1;  // its vector was disabled: asked no more
        bool direct : 1;    // its vector's column takes the answer, negated when
        bool negate : 1;    // the vector is
    };
    static constexpr uint32_t kNoAskSlot = UINT32_MAX;
    std::vector<AskSlot> askOrder_;
    // The direct real quantities of the devices that answer them in a pass
    // of their own, apart from the slots: each device's asks in record
    // order, asked once per point as a whole.
    struct RowPass {
        RowAskPass pass = nullptr;
        std::vector<RowAsk> asks;
        uint64_t plan = 0;  // the asks' number, new whenever they are made
    };
    std::vector<RowPass> rowPasses_;
    // This point's answers of the slots that are not direct, in the vectors'
    // order: apart, since the real parts are all the column pass needs of most.
    std::vector<double> askRe_, askIm_;
    std::vector<uint8_t> askOk_;
    size_t askFailed_ = 0;  // answers of this point that failed
    std::vector<uint32_t> askSlotOf_;
    // The direct slots whose ask failed at this point (places in askOrder_):
    // their vectors are asked again, in the selection's order, to report them.
    std::vector<uint32_t> directFailed_;
    bool planMade_ = false;
    // Node values that are their columns' values alone, copied from the
    // solution to their places in the row in the columns' order: a run of
    // successive solution values to successive columns, as a large
    // circuit's nodes mostly are, is one entry.
    struct SolutionCopy {
        int32_t solutionIndex;  // of the first
        uint32_t at;            // the first's place in the row, in doubles
        uint32_t count;
        bool negate;
        // Whether a copy of a node at `index` into `place` extends the run.
        bool extendedBy(int32_t index, uint32_t place, bool negated, size_t width) const {
            return negated == negate && int64_t(index) == int64_t(solutionIndex) + count &&
                   uint64_t(place) == uint64_t(at) + uint64_t(count) * width;
        }
    };
    std::vector<SolutionCopy> solutionCopies_;
    // The other vectors computed at a point, in the selection's order.
    std::vector<uint32_t> slowVectors_;
    // The point's value of every column, the scale's place first (re, im
    // when complex): the passes fill the columns after the scale.
    std::vector<double> row_;
    OutputStamp stamp_ = 0;  // the point being computed: a vector whose writtenAt matches has its value
    // Per data-file column after the scale, its vector: the set-up's list,
    // let go once the sink's vectors are made (a vector knows its column).
    std::vector<int> columns_;
    size_t columnCount_ = 0;  // data-file columns after the scale
    // Per data-file column, the scale first: its value buffer, which takes
    // its blocks from the ring and hands them to the sink.
    ColumnBuffers buffers_;
    SharedBlockToken ring_;
    int ringError_ = 0;
    bool writing_ = false;
    // The in-process sink while it takes whole rows: a large circuit's
    // points then go to the file without the ring's blocks and the sink's
    // stage, each of them a copy of the points in flight.
    LocalVudData* rowSink_ = nullptr;
    int closedFaults_ = 0;  // faults of the buffers closed so far
    // Live display.
    bool hasReference_ = false;
    bool sweepContinues_ = false;
    double start_ = 0.0, stop_ = 0.0;
    int logarithmic_ = 0;
    std::string baseName_, referenceName_;
    ProbeTimer probeTimer_;
    ProbeUpdateInfo probeInfo_;  // what every update tells the sink
    int probeCount_ = 0;
    std::vector<int> probedVectors_;
    std::string analysisName_;
    int kindCode_ = 0;
    bool complex_ = false;
    bool hasScale_ = true;
    bool closed_ = false;
    bool kept_ = false;
    DiskSpaceMonitor disk_;
    int64_t pointBytes_ = 0;  // bytes of one point in the data file
    bool diskFull_ = false;
    bool appending_ = false;
    bool remote_ = false;      // the sink is the front end's: no group or division here
    bool continuing_ = false;  // a further step of the job's group
    bool runNamesDataFile_ = false;
    std::string runDataFile_;  // the run's data file
    std::string dataFile_;     // the data file attached
    std::string groupName_;
    int32_t totalBufferBytes_ = 0;  // buffer sizes of the vectors created
    std::string title_, date_, plotName_;
};

// The circuit error text of a data-file attachment's sink code; empty for 0.
std::string simdata_InitialiseErrorText(int code, const std::string& group, const std::string& dataFile);
// A new division of the output's group, then every buffer committed.
void simdata_BeginOutputDivision(AnalysisOutput* output, const std::string& name);

// Has the signal selection choose the output's vectors, and appends a
// data-file variable for each one stored.
void simdata_SelectSignals(AnalysisOutput& out, const OutputRequest& request, const OutputRunContext& context,
                           VecVariables& variables);

// Every live output (pause flushes them; a failed run deletes them).
void simdata_FlushAllOutputs();
void simdata_DeleteAllOutputs();
// Forgets which group each job continues (a new run starts fresh groups).
void simdata_EndRunGroups();

// Raw-file name of an analysis ("tran" for TRAN, "op" for DCOP, ...), empty when unknown.
std::string simdata_BaseName(const char* analysisName);
// The plot name raw-file readers know for an analysis.
const char* simdata_PlotName(const char* analysisName);
// The saved name of an equation: "v(node)" or "i(device)".
std::string simdata_SignalName(const OutputRecord& record);
// The same text appended to `out`, for callers that build many names in one string.
void simdata_AppendSignalName(std::string& out, const OutputRecord& record);
// The same for any `out` that takes `+=` of a text and of a character: a
// caller that needs only the length counts it without making the text.
template <class Out>
void simdata_AppendSignalNameTo(Out& out, const OutputRecord& record) {
    const std::string_view name = record.name ? record.name : "";
    if (record.kind == 3) {
        // A branch equation is named "<device>#branch".
        out += std::string_view("i(");
        out += name.substr(0, name.find('#'));
        out += ')';
    } else if (record.kind == 2) {
        out += std::string_view("v(");
        out += name;
        out += ')';
    } else {
        out += name;
    }
}

// Data-file checks, made before any run writes. The name check never opens
// the file (an existing file is left as it is): the file, when it exists,
// must be a writeable regular file; else its folder must exist and be
// writeable. Empty message on success.
bool simdata_CheckDataFileName(const std::string& path, std::string& message);
// Free bytes on the file system holding `path`; -1 when unknown.
int64_t simdata_FreeDiskSpace(const std::string& path);
// False only when the free space is known and below `needed`.
bool simdata_EnoughDiskSpace(const std::string& path, int64_t needed);
