#include "output/AnalysisOutput.h"
#include "output/RemoteVudData.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <malloc.h>
#include <map>
#include <typeinfo>
#include <strings.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "Ckt/CktOptions.h"
#include "Ckt/ExtSim.h"
#include "output/GroupLifetime.h"
#include "platform/brismol/EngNumbers.h"
#include "platform/brismol/Options.h"

namespace {

const OutputRunContext* g_context = nullptr;
// Outputs of at least this many vectors give their set-up's free pages back.
constexpr size_t kTrimAfterVectors = 4096;
AnalysisRangeReader g_rangeReader = nullptr;

std::vector<AnalysisOutput*>& liveOutputs() {
    static std::vector<AnalysisOutput*> list;
    return list;
}

// The group each job writes: the steps of a stepped run become divisions of one group.
std::map<const JOB*, std::weak_ptr<VecGroup>>& jobGroups() {
    static std::map<const JOB*, std::weak_ptr<VecGroup>> groups;
    return groups;
}

// The same for outputs whose groups are the front end's: their names.
std::map<const JOB*, std::string>& remoteJobGroups() {
    static std::map<const JOB*, std::string> groups;
    return groups;
}

struct AnalysisNames {
    const char* analysis;
    const char* base;
    const char* plot;
};
constexpr AnalysisNames kNames[] = {
    {"TRAN", "tran", "Transient Analysis"},
    {"DCOP", "op", "Operating Point"},
    {"TF", "tf", "Transfer Function"},
    {"DC", "dc", "DC transfer characteristic"},
    {"AC", "ac", "AC Analysis"},
    {"PZ", "pz", "Pole-Zero Analysis"},
    {"NOISE", "noise", "Noise Spectral Density Curves"},
    {"SENS", "sens", "Sensitivity Analysis"},
};

const AnalysisNames* namesOf(const char* analysisName) {
    if (!analysisName) return nullptr;
    for (const AnalysisNames& n : kNames)
        if (strcasecmp(n.analysis, analysisName) == 0) return &n;
    return nullptr;
}

std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace

void simdata_SetRunContext(const OutputRunContext* context) { g_context = context; }

std::string simdata_LabelDivision(const std::string& label) {
    std::vector<std::string> words;
    size_t at = 0;
    while ((at = label.find_first_not_of(" =\t", at)) != std::string::npos) {
        const size_t end = label.find_first_of(" =\t", at);
        words.push_back(label.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end;
    }
    if (words.size() < 2) return label;
    char value[64];
    std::snprintf(value, sizeof value, "%.15g",
                  sp_ConvertEngToReal(words[1].c_str(), static_cast<const char**>(nullptr)));
    return vec_ComposeDivisionString(words[0], value);
}
const OutputRunContext* simdata_GetRunContext() { return g_context; }

std::string simdata_BaseName(const char* analysisName) {
    const AnalysisNames* n = namesOf(analysisName);
    return n ? n->base : "";
}

const char* simdata_PlotName(const char* analysisName) {
    const AnalysisNames* n = namesOf(analysisName);
    return n ? n->plot : "Analysis";
}

void simdata_AppendSignalName(std::string& out, const OutputRecord& record) { simdata_AppendSignalNameTo(out, record); }

std::string simdata_SignalName(const OutputRecord& record) {
    std::string name;
    simdata_AppendSignalName(name, record);
    return name;
}

AnalysisOutput* AnalysisOutput::open(OutputRequest& request, const OutputRunContext& context, std::string& error) {
    error.clear();
    // A request that asks to be left out of a run that appends gets no output.
    if (!context.appendGroup.empty() && request.noOutputInDivision) return nullptr;
    std::unique_ptr<AnalysisOutput> out(construct(request, context, error));
    if (!out) return nullptr;
    // The first division, named by the request or else by the run's label.
    const std::string divisionName =
        request.divisionName && *request.divisionName ? request.divisionName : simdata_LabelDivision(context.label);
    if (out->appending_)
        simdata_BeginOutputDivision(out.get(), divisionName);
    else
        out->addDivision(divisionName);
    request.groupName = out->groupName_.c_str();
    out->addStringVector("Analysis", out->analysisName_);
    // An output without an operating point of its own is its own.
    out->addStringVector("DCopGroup", request.dcopGroupText.empty() ? out->groupName_ : request.dcopGroupText.c_str());
    if (request.userRunName) out->addStringVector("UserRunName", request.userRunName);
    if (!out->initialise(out->appending_, error)) return nullptr;
    if (!out->division_ && !out->remote_) {
        error = "Error initialising simulator output: data file write failed, probably due to a full disk.";
        return nullptr;
    }
    request.output = out.get();
    if (out->hasReference_) out->beginProbing();
    return out.release();
}

AnalysisOutput* AnalysisOutput::construct(const OutputRequest& request, const OutputRunContext& context,
                                          std::string& error) {
    std::unique_ptr<AnalysisOutput> out(new AnalysisOutput);
    out->remote_ = context.remote;
    out->sink_ = context.remote ? simdata_OpenRemoteVudData() : simdata_NewVudData();
    liveOutputs().insert(liveOutputs().begin(), out.get());
    // The run's own data file, when it names one.
    out->runNamesDataFile_ = context.dataFile != nullptr || !context.remoteDataFile.empty();
    if (context.dataFile) out->runDataFile_ = context.dataFile->path();
    if (context.remote) out->runDataFile_ = context.remoteDataFile;
    // The range of the swept variable, for the live display.
    if (!g_rangeReader || g_rangeReader(request.circuit, &out->start_, &out->stop_, &out->logarithmic_) != 0) {
        out->start_ = out->stop_ = 0.0;
        out->logarithmic_ = 0;
    }
    out->circuit_ = request.circuit;
    out->analysisName_ = request.analysisName ? request.analysisName : "";
    out->kindCode_ = request.kindCode;
    out->complex_ = request.valueType == 8;
    const bool op = request.operatingPoint || strcasecmp(out->analysisName_.c_str(), "DCOP") == 0;
    out->hasScale_ = !op;
    out->baseName_ = op ? std::string("op") : simdata_BaseName(request.analysisName);
    out->referenceName_ = request.referenceName ? request.referenceName : "";
    // Only an output with a reference vector takes part in the live display.
    out->hasReference_ = request.referenceName && out->hasScale_;
    out->sweepContinues_ = context.sweepContinues;
    out->appending_ = !context.appendGroup.empty();
    out->title_ = context.title;
    out->date_ = context.date;
    out->plotName_ = simdata_PlotName(request.analysisName);

    // A run that appends writes every output as a further division of that
    // group; a stepped run continues its job's group the same way.
    std::shared_ptr<VecGroup> group;
    if (out->remote_) {
        // The front end holds the group: only its name is known here.
        const auto step =
            request.job && request.divisionName && !op ? remoteJobGroups().find(request.job) : remoteJobGroups().end();
        if (out->appending_) {
            out->sink_->setGroup(context.appendGroup);
            out->groupName_ = context.appendGroup;
        } else if (step != remoteJobGroups().end()) {
            // A further step of the job goes on in its group.
            out->continuing_ = true;
            out->sink_->setGroup(step->second);
            out->groupName_ = step->second;
        } else {
            std::string created;
            const int code = out->sink_->makeGroup(context.title, out->baseName_, context.runId, created);
            out->groupName_ = created;
            // No front end to answer: said as for the group's initialisation.
            if (code == SinkNoResponse) {
                error = simdata_InitialiseErrorText(code, created, std::string());
                return nullptr;
            }
            if (request.job && !op && !created.empty()) remoteJobGroups()[request.job] = created;
        }
        if (out->groupName_.empty()) {
            error = "Unexpected error initialising simulator output: No group specified.";
            return nullptr;
        }
    } else if (out->appending_) {
        out->sink_->setGroup(context.appendGroup);
        group = vec_FindGroup(context.appendGroup);
        if (!group) {
            error = "The group '" + context.appendGroup + "' doesn't exist.";
            return nullptr;
        }
    } else if (request.job && request.divisionName && !op) {
        group = jobGroups()[request.job].lock();
        if (group) {
            out->continuing_ = true;
            out->sink_->setGroup(group->name());
        }
    }
    if (!group && !out->remote_) {
        std::string created;
        out->sink_->makeGroup(context.title, out->baseName_, context.runId, created);
        group = vec_FindGroup(created);
        if (!group) {
            error = "Unexpected error initialising simulator output: No group specified.";
            return nullptr;
        }
        if (request.job && !op) jobGroups()[request.job] = group;
        // The newest group is the current one: a following `Run /sweep
        // continue` appends to it.
        vec_SetCurrentGroup(group->name());
    }
    if (!out->remote_) {
        out->group_ = group;
        out->groupName_ = group->name();
    }
    out->sink_->setPlotHeader(out->title_, out->date_, out->plotName_);

    // The data file's columns, the scale first, in the list the sink's
    // vectors are made from (one text for all the names).
    VecVariables variables;
    if (out->hasScale_) {
        const std::string base = simdata_BaseName(request.analysisName);
        if (base == "tran")
            variables.add("time", VecType::Time);
        else if (base == "ac" || base == "noise")
            variables.add("frequency", VecType::Frequency);
        else
            variables.add(request.referenceName && *request.referenceName ? request.referenceName : "sweep",
                          VecType::NoType);
    }
    simdata_SelectSignals(*out, request, context, variables);
    // The specs name the columns from this list, and the sink may keep it
    // as its list of columns instead of a copy.
    VecVariableList columnList = vec_ShareVariables(std::move(variables));
    out->sink_->offerVariables(columnList);
    if (!out->createVectors(*columnList, out->appending_ || out->continuing_, 0)) {
        error = "The group '" + out->groupName_ + "' doesn't exist.";
        return nullptr;
    }
    columnList.reset();
    for (size_t i = 0; i < out->vectors_.size(); ++i) {
        const OutputVector& v = out->vectors_[i];
        if (v.notStored || (v.kind != OvEvent && v.kind != OvDeviceWritten)) continue;
        OwnScaleVector own;
        own.vector = int(i);
        own.scaled = out->hasScale_;
        out->ownScale_.push_back(std::move(own));
        if (v.kind == OvEvent) out->hasEvents_ = true;
    }
    // The selection and the set-up's lists are gone; on a large circuit
    // they were megabytes of small blocks, and their pages would stay with
    // the process through the whole analysis. Writing reuses none of them
    // (its arrays are large ones of their own), so the free pages go back
    // to the system. A small output has nothing worth the walk.
    if (out->vectors_.size() >= kTrimAfterVectors) ::malloc_trim(0);
    return out.release();
}

bool AnalysisOutput::createVectors(const VecVariables& variables, bool acceptExisting,
                                   uint8_t vectorOption) {
    // One entry per data-file column, the scale first: entry e is the
    // column's buffer and the sink's vector index e.
    const int common = sp_ChooseVecBufferSize(int(vectors_.size()));
    const int most = sp_GetIntOption("MaxVectorBufferSize");
    const int scaleVector = [&] {
        for (size_t i = 0; i < vectors_.size(); ++i)
            if (vectors_[i].kind == OvReference || vectors_[i].kind == OvComplexReference) return int(i);
        return -1;
    }();
    const int first = hasScale_ ? 1 : 0;
    std::vector<VudVectorSpec> specs(variables.size());
    totalBufferBytes_ = 0;
    for (size_t e = 0; e < specs.size(); ++e) {
        VudVectorSpec& spec = specs[e];
        const int vector = int(e) < first ? scaleVector : columns_[e - size_t(first)];
        spec.name = variables.name(e);
        spec.physType = vec_PhysTypeOf(variables.type(e));
        spec.kind = complex_ ? VudComplex : VudReal;
        spec.referenceIndex = hasScale_ && e > 0 ? 0 : -1;
        spec.acceptExisting = acceptExisting;
        spec.vectorOption = vectorOption;
        spec.bufferSize = vector >= 0 && vectors_[size_t(vector)].maximumBuffer ? most : common;
        spec.outputVectorIndex = vector;
        // The sum is 32-bit, as the reserve it feeds.
        totalBufferBytes_ = int32_t(uint32_t(totalBufferBytes_) + uint32_t(spec.bufferSize));
    }
    // Each spec names its column's vector now: the list goes before the
    // sink makes its vectors, when a large circuit's set-up holds the most.
    columnCount_ = columns_.size();
    columns_ = std::vector<int>();
    std::vector<int> codes(specs.size(), 0);
    const int answer = specs.empty() ? SinkOk : sink_->createVectors(specs.data(), int(specs.size()), codes.data());
    if (answer == SinkGroupMissing) return false;
    if (answer == SinkNotAllCreated) {
        // A vector the sink refused is not stored: it has no column.
        size_t kept = 0;
        for (size_t e = size_t(first); e < specs.size(); ++e) {
            OutputVector& v = vectors_[size_t(specs[e].outputVectorIndex)];
            if (codes[e] != SinkOk) {
                v.notStored = true;
                v.dataIndex = -1;
                continue;
            }
            v.dataIndex = int(kept) + first;
            ++kept;
        }
        columnCount_ = kept;
    }
    const size_t width = complex_ ? 2 : 1;
    pointBytes_ = int64_t((columnCount_ + size_t(first)) * width * sizeof(double));
    return true;
}

int AnalysisOutput::addStringVector(const std::string& name, const std::string& value) {
    VudVectorSpec spec;
    spec.name = name.c_str();
    spec.text = value.c_str();
    spec.kind = VudString;
    spec.referenceIndex = 0;
    return sink_->makeStringOrAlias(&spec);
}

bool AnalysisOutput::addDivision(const std::string& name) {
    // Points written so far stay in the division they were written for,
    // counted in its header.
    flushBuffers();
    if (division_) {
        division_->finish();
        // Event outputs begin afresh in the new division; what the one
        // before holds goes to the file with the rest, once the output is
        // finished.
        for (OwnScaleVector& own : ownScale_) {
            if (own.values.empty()) continue;
            ownScaleDone_.push_back(own);
            own.reference.clear();
            own.values.clear();
        }
    }
    const int code = sink_->addGroupDivision(name);
    if (VecDivision* d = sink_->division()) division_ = d;
    return code == SinkOk;
}

void AnalysisOutput::commitBuffers() {
    if (!division_ && !remote_) return;
    if (!writing_) startWriting();
    // The held notices go out even when a commit throws.
    struct Release {
        NewVudData* sink;
        ~Release() { sink->flush(false); }
    } release{sink_.get()};
    sink_->flush(true);
    for (size_t k = 0; k < buffers_.size(); ++k) buffers_.commit(k);
}

bool AnalysisOutput::initialise(bool appending, std::string& error) {
    int result = SinkOk;
    // An output that goes on in an existing group writes into its data file;
    // a further step of a stepped run still watches that file's disk.
    if (!appending) {
        if (continuing_)
            dataFile_ = group_ && group_->dataFile() ? group_->dataFile()->path() : std::string();
        else
            dataFile_ =
                runNamesDataFile_ ? runDataFile_ : simdata_MakeDataFileName(groupName_, simdata_GetTempDataDir());
        disk_ = DiskSpaceMonitor(dataFile_, totalBufferBytes_, simdata_FreeDiskSpace);
        if (!disk_.start()) {
            error =
                "Error initialising simulator output: There is insufficient disk space available to start the "
                "simulation.";
            return false;
        }
        if (!continuing_) {
            result = sink_->initialiseGroup(dataFile_, runNamesDataFile_ ? DataFileOfRun : DataFileMade);
            error = simdata_InitialiseErrorText(result, groupName_, dataFile_);
        }
    }
    if (VecDivision* d = sink_->division()) division_ = d;
    if (result == SinkOk) markProbedVectors();
    return result == SinkOk;
}

std::string simdata_InitialiseErrorText(int code, const std::string& group, const std::string& dataFile) {
    switch (code) {
    case SinkOk: return std::string();
    case SinkNoGroup: return "Unexpected error initialising simulator output: No group specified.";
    case SinkGroupMissing: return "The group '" + group + "' doesn't exist.";
    case SinkWriteFailed:
        return "Error initialising simulator output: data file write failed, probably due to a full disk.";
    case SinkAttached: return "Unexpected error initialising simulator output: Data file already attached.";
    case SinkCannotOpen: return "The file '" + dataFile + "' could not be opened for write.";
    case SinkNoResponse: return "Error initialising simulator output: No response from front end.";
    case SinkOtherError: return "Error initialising simulator output: unknown error code.";
    default: return "Unexpected error initialising simulator output: bad error code " + std::to_string(code) + ".";
    }
}

void simdata_BeginOutputDivision(AnalysisOutput* output, const std::string& name) {
    if (!output) return;
    output->addDivision(name);
    output->commitBuffers();
}

void simdata_SetAnalysisRangeReader(AnalysisRangeReader reader) { g_rangeReader = reader; }

AnalysisOutput::~AnalysisOutput() {
    auto& live = liveOutputs();
    live.erase(std::remove(live.begin(), live.end(), this), live.end());
}

void AnalysisOutput::startWriting() {
    double depth = 2.0, given = 0.0;
    if (ckt_GetOptionReal(circuit_, "WriteDataBufferDepth", &given) == 0 && given > 1 && given < 100) depth = given;
    const size_t vectors = division_ ? division_->variables().size() : columnCount_ + (hasScale_ ? 1 : 0);
    const int blocks = int(double(vectors) * depth);
    // An in-process sink reads the ring in this process: its blocks are
    // process memory, which a killed run cannot leave behind. The front end
    // maps a remote sink's ring by name.
    ring_ =
        SharedBlockToken(sp_ChooseVecBufferSize(blocks), blocks, remote_ ? RingMemory::Shared : RingMemory::Process);
    ringError_ = ring_.get() ? 0 : errno;
    sink_->setSharedBlock(ring_.get() ? ring_.id() : -1);
    // One buffer per column; they hold the sink and the ring until closed.
    buffers_.start(sink_, ring_, vectors);
    writing_ = true;
    // The engine's own sink (not one derived from it) takes rows while it
    // can; from the first point it cannot, the buffers carry the points.
    // A ring that could not be made fails the points as before: its pages
    // are never touched while rows go past it, so it costs nothing here.
    rowSink_ = nullptr;
    if (!remote_ && ring_.get() && sink_ && typeid(*sink_) == typeid(LocalVudData)) {
        auto* local = static_cast<LocalVudData*>(sink_.get());
        if (local->takesRows(vectors, complex_) && !local->holdsValues()) rowSink_ = local;
    }
}

bool AnalysisOutput::writePoint(double reference, const double* real, const double* imag, int count,
                                bool extendEvents) {
    if (closed_ || (!division_ && !remote_)) return false;
    if (kept_) {
        kept_ = false;
        if (division_ && !division_->endsFile()) {
            // A plot is whole once another follows it: the rest is a plot of its own.
            VecDivision* next = sink_->addDivision(division_->fileShared(), "continued", division_->sharedVariables(),
                                                   complex_, title_, date_, plotName_);
            if (!next) return false;
            division_ = next;
        }
    }
    if (++stamp_ == 0) {
        // The stamp came round: no vector may look computed for this point.
        for (OutputVector& v : vectors_) v.writtenAt = 0;
        stamp_ = 1;
    }
    const OutputStamp stamp = stamp_;
    // The passes leave each column's value in a flat row, so that the
    // appends below stream through the row and the buffers instead of
    // reaching back into the vector records in column order. A vector's
    // value is final once the pass has passed it: a later sum only computes
    // members not yet computed, and never changes one that is.
    const size_t width = complex_ ? 2 : 1;
    // Sized at the first point, once the columns are settled.
    const size_t first = hasScale_ ? 1 : 0;
    if (row_.size() != (first + columnCount_) * width) row_.assign((first + columnCount_) * width, 0.0);
    double* row = row_.data() + first * width;
    if (!planMade_) planPoint();
    askInstancesInRecordOrder(row, width);
    // Node values, in the columns' order: the solution's.
    for (const SolutionCopy& c : solutionCopies_) {
        double* to = row + c.at;
        const int64_t from = c.solutionIndex, end = from + c.count;
        if (width == 1 && real && from >= 0 && end <= count) {
            // The whole run is in the solution: a straight copy, negated by
            // the sign bit as the negation does. It runs from the end: the
            // row and the solution may lie at the same place in their pages
            // a value apart, where a forward copy's every read waits on the
            // write before it (a library copy ran several times slower).
            const double* values = real + from;
            const uint64_t sign = c.negate ? uint64_t(1) << 63 : 0;
            for (uint32_t k = c.count; k-- > 0;)
                to[k] = std::bit_cast<double>(std::bit_cast<uint64_t>(values[k]) ^ sign);
            continue;
        }
        for (int64_t i = from; i < end; ++i, to += width) {
            const bool present = real && i >= 0 && i < count;
            const double re = present ? real[i] : 0.0;
            to[0] = c.negate ? -re : re;
            if (width == 2) {
                const double im = present && imag ? imag[i] : 0.0;
                to[1] = c.negate ? -im : im;
            }
        }
    }
    OutputVector* const vectors = vectors_.data();
    auto toColumn = [&](const OutputVector& v) {
        if (v.dataIndex < int(first)) return;
        const bool live = v.kind != OvDisabled && v.writtenAt == stamp;
        double* at = row + (size_t(v.dataIndex) - first) * width;
        const double* value = live ? valueOf(indexOf(v)) : nullptr;
        at[0] = live ? value[0] : 0.0;
        if (width == 2) at[1] = live ? value[1] : 0.0;
    };
    // The direct quantities whose ask failed are asked again among the
    // others, in the selection's order, which their reports keep.
    size_t failed = 0;
    const size_t slow = slowVectors_.size();
    for (size_t s = 0; s <= slow; ++s) {
        const uint32_t i = s < slow ? slowVectors_[s] : UINT32_MAX;
        for (; failed < directFailed_.size() && askOrder_[directFailed_[failed]].vector < i; ++failed) {
            AskSlot& slot = askOrder_[directFailed_[failed]];
            OutputVector& v = vectors[slot.vector];
            askInstance(v);
            if (v.kind == OvDisabled) slot.disabled = true;
            toColumn(v);
        }
        if (s == slow) break;
        OutputVector& v = vectors[i];
        if (v.writtenAt != stamp) {
            if (v.kind == OvSolution) {
                const bool present = real && v.solutionIndex >= 0 && v.solutionIndex < count;
                const double re = present ? real[v.solutionIndex] : 0.0;
                const double im = present && imag ? imag[v.solutionIndex] : 0.0;
                setValue(v, re, im);
            } else if (v.kind == OvInstance) {
                if (!takeAskAnswer(v, i)) askInstance(v);
            } else {
                computeVector(v, reference, real, imag, count);
            }
        }
        toColumn(v);
    }
    if (hasEvents_) requestEvents(reference, extendEvents);
    if (!writing_) startWriting();
    bool ok = true;
    if (rowSink_ && !rowSink_->takesRows(first + columnCount_, complex_)) rowSink_ = nullptr;
    if (rowSink_) {
        if (hasScale_) {
            row_[0] = reference;
            if (complex_) row_[1] = 0.0;
        }
        ok = rowSink_->appendRow(row_.data()) == SinkOk;
    } else {
        try {
            const size_t columns = columnCount_;
            if (complex_) {
                const double scale[2] = {reference, 0.0};
                if (hasScale_) buffers_.appendComplex(0, scale);
                buffers_.appendComplexes(first, row, columns);
            } else {
                if (hasScale_) buffers_.appendReal(0, reference);
                buffers_.appendReals(first, row, columns);
            }
        } catch (const VudDataBufferException&) {
            ok = false;
        }
    }
    // The disk is watched even when the point could not be stored.
    if (!disk_.check(pointBytes_)) {
        diskFull_ = true;
        ok = false;
    }
    if (ok && hasReference_ && probeCount_ > 0) {
        // The record made when probing began: no allocation per point.
        updateProbes(probeInfo_, false);
    }
    return ok;
}

bool AnalysisOutput::close() {
    if (closed_) return true;
    closed_ = true;
    // The last blocks reach the sink, and through it the data file.
    for (size_t k = 0; k < buffers_.size(); ++k) buffers_.close(k);
    closedFaults_ += buffers_.faults();
    buffers_.clear();
    ring_.destroy();
    sink_->setSharedBlock(-1);
    writing_ = false;
    rowSink_ = nullptr;
    if (hasReference_) {
        ProbeUpdateInfo info;
        getProbeInfo(info);
        if (sweepContinues_)
            sink_->updateProbes(info);
        else
            sink_->endAnalysis(info);
    }
    const bool finished = remote_ || (division_ && division_->finish());
    if (remote_) sink_->endOfRun();
    return writeOwnScalePlots() && finished;
}

void AnalysisOutput::requestEvents(double reference, bool extend) {
    for (OwnScaleVector& own : ownScale_) {
        const OutputVector& v = vectors_[size_t(own.vector)];
        if (v.kind != OvEvent) continue;
        // The record lives for this request only: the co-simulator
        // delivers before it answers.
        ExtVudOutputRequest request{&AnalysisOutput::eventSample, &own, circuit_};
        ana_RequestExtVudOutput(circuit_, v.name, &request);
        // Held flat from its last sample up to the point.
        if (extend && own.scaled && !own.reference.empty() && own.reference.back() != reference) {
            own.reference.push_back(reference);
            own.values.push_back(own.values.back());
        }
    }
}

void AnalysisOutput::eventSample(ExtVudOutputRequest* request, double time, double value) {
    if (!request || !request->vector) return;
    OwnScaleVector& own = *static_cast<OwnScaleVector*>(request->vector);
    if (own.values.empty()) {
        if (own.scaled) own.reference.push_back(time);
        own.values.push_back(value);
        return;
    }
    const double last = own.values.back();
    if (value == last) return;
    // A step: from the last value to the new one within 1e-12 of the scale.
    if (own.scaled) {
        own.reference.push_back(time);
        own.reference.push_back(time + 1e-12);
    }
    own.values.push_back(last);
    own.values.push_back(value);
}

int AnalysisOutput::appendVectorData(const char* name, const double* reference, const double* values, int n) {
    if (closed_ || !name || !values || n <= 0) return 0;
    // Without reference values a vector with a scale could not be read.
    if (hasScale_ && !reference) return 0;
    for (auto own = ownScale_.rbegin(); own != ownScale_.rend(); ++own) {
        const OutputVector& v = vectors_[size_t(own->vector)];
        if (v.kind != OvDeviceWritten || strcasecmp(v.name, name) != 0) continue;
        own->values.insert(own->values.end(), values, values + n);
        if (own->scaled) own->reference.insert(own->reference.end(), reference, reference + n);
        return 0;
    }
    return 0;
}

bool AnalysisOutput::writeOwnScalePlots() {
    bool ok = true;
    if (!division_ || !division_->fileShared()) return ok;
    auto write = [&](const OwnScaleVector& own) {
        if (own.values.empty()) return;
        const OutputVector& v = vectors_[size_t(own.vector)];
        const std::string name = v.physType == 3 ? "i(" + std::string(v.name) + ")" : std::string(v.name);
        std::vector<VecVariable> variables;
        if (own.scaled) variables.push_back(division_->variables()[0]);
        variables.push_back({name, vec_TypeOfPhys(v.physType)});
        VecDivision plot(division_->fileShared(), name, std::move(variables), false);
        if (!plot.begin(title_, date_, plotName_, "vector " + name, false)) {
            ok = false;
            return;
        }
        const size_t rows = own.scaled ? std::min(own.reference.size(), own.values.size()) : own.values.size();
        for (size_t r = 0; r < rows && ok; ++r) {
            const double row[2] = {own.scaled ? own.reference[r] : own.values[r], own.values[r]};
            ok = plot.append(own.scaled ? row : row + 1);
        }
        ok = plot.finish() && ok;
    };
    for (const OwnScaleVector& own : ownScaleDone_) write(own);
    for (const OwnScaleVector& own : ownScale_) write(own);
    ownScaleDone_.clear();
    for (OwnScaleVector& own : ownScale_) {
        own.reference.clear();
        own.values.clear();
    }
    return ok;
}

void AnalysisOutput::flushBuffers() {
    for (size_t k = 0; k < buffers_.size(); ++k) buffers_.flush(k);
}

bool AnalysisOutput::flush() {
    flushBuffers();
    return remote_ || (division_ && division_->finish());
}

bool AnalysisOutput::finishKeep() {
    kept_ = true;
    // The analysis has ended: its own-scale vectors go to the file now, not
    // when the output is closed at the end of the run. Points of a later
    // extension go on in a division of their own.
    const bool flushed = flush();
    return writeOwnScalePlots() && flushed;
}

int AnalysisOutput::writeBufferFaults() const {
    return closedFaults_ + buffers_.faults();
}

void simdata_FlushAllOutputs() {
    for (AnalysisOutput* o : liveOutputs()) o->flush();
}

void simdata_DeleteAllOutputs() {
    while (!liveOutputs().empty()) {
        AnalysisOutput* o = liveOutputs().front();
        o->close();
        delete o;
    }
}

void simdata_EndRunGroups() {
    jobGroups().clear();
    remoteJobGroups().clear();
}

bool simdata_CheckDataFileName(const std::string& path, std::string& message) {
    message.clear();
    struct stat st;
    if (path.empty()) {
        message = "No data file named";
        return false;
    }
    if (::stat(path.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            message = "The data file '" + path + "' is not a regular file";
            return false;
        }
        if (::access(path.c_str(), W_OK) != 0) {
            message = "The file '" + path + "' could not be opened for write: " + std::strerror(errno);
            return false;
        }
        return true;
    }
    const std::string folder = folderOf(path);
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        message = "The file '" + path + "' could not be opened for write: the folder '" + folder + "' does not exist";
        return false;
    }
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
        message = "The file '" + path + "' could not be opened for write: " + std::strerror(errno);
        return false;
    }
    return true;
}

int64_t simdata_FreeDiskSpace(const std::string& path) {
    struct statvfs vfs;
    if (::statvfs(folderOf(path).c_str(), &vfs) != 0) return -1;
    return static_cast<int64_t>(vfs.f_bavail) * static_cast<int64_t>(vfs.f_frsize);
}

bool simdata_EnoughDiskSpace(const std::string& path, int64_t needed) {
    const int64_t free = simdata_FreeDiskSpace(path);
    return free < 0 || free >= needed;
}
