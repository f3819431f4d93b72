#include "output/AnalysisOutput.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <strings.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "Ckt/CktOptions.h"
#include "platform/brismol/EngNumbers.h"

namespace {

const OutputRunContext* g_context = nullptr;

std::vector<AnalysisOutput*>& liveOutputs() {
    static std::vector<AnalysisOutput*> list;
    return list;
}

// The group each job writes: the steps of a stepped run become divisions of one group.
std::map<const JOB*, std::weak_ptr<VecGroup>>& jobGroups() {
    static std::map<const JOB*, std::weak_ptr<VecGroup>> groups;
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

// Room a run needs to start: a first stretch of points of every vector.
constexpr int64_t kStartPoints = 1000;
constexpr int64_t kMinimumFree = 1 << 20;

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

std::string simdata_SignalName(const OutputRecord& record) {
    std::string name = record.name ? record.name : "";
    if (record.kind == 3) {
        // A branch equation is named "<device>#branch".
        const size_t hash = name.find('#');
        return "i(" + (hash == std::string::npos ? name : name.substr(0, hash)) + ")";
    }
    if (record.kind == 2) return "v(" + name + ")";
    return name;
}

AnalysisOutput* AnalysisOutput::open(OutputRequest& request, const OutputRunContext& context, std::string& error) {
    error.clear();
    if (!context.dataFile) {
        error = "Unexpected error initialising simulator output: No group specified.";
        return nullptr;
    }
    std::unique_ptr<AnalysisOutput> out(new AnalysisOutput);
    out->circuit_ = request.circuit;
    out->analysisName_ = request.analysisName ? request.analysisName : "";
    out->kindCode_ = request.kindCode;
    out->complex_ = request.valueType == 8;
    const bool op = request.operatingPoint || strcasecmp(out->analysisName_.c_str(), "DCOP") == 0;
    out->hasScale_ = !op;
    out->circuit_ = request.circuit;
    out->baseName_ = op ? std::string("op") : simdata_BaseName(request.analysisName);
    out->referenceName_ = request.referenceName ? request.referenceName : "";
    // Only an output with a reference vector takes part in the live display.
    out->hasReference_ = request.referenceName && out->hasScale_;
    out->sweepContinues_ = context.sweepContinues;

    // A run that appends writes every output as a further division of that
    // group; a stepped run continues its job's group the same way.
    std::shared_ptr<VecGroup> group;
    out->appending_ = !context.appendGroup.empty();
    if (out->appending_) {
        if (request.noOutputInDivision) return nullptr;
        group = vec_FindGroup(context.appendGroup);
        if (!group) {
            error = "The group '" + context.appendGroup + "' doesn't exist.";
            return nullptr;
        }
    }
    if (!group && request.job && request.divisionName && !op) group = jobGroups()[request.job].lock();
    if (!group) {
        group = vec_MakeGroup(op ? std::string("op") : simdata_BaseName(request.analysisName), context.title);
        if (request.job && !op) jobGroups()[request.job] = group;
        // The newest group is the current one: a following `Run /sweep
        // continue` appends to it.
        vec_SetCurrentGroup(group->name());
    }
    out->group_ = group;
    out->sink_ = simdata_NewVudData(group);

    std::vector<VecVariable> variables;
    if (out->hasScale_) {
        VecVariable scale;
        const std::string base = simdata_BaseName(request.analysisName);
        if (base == "tran") {
            scale = {"time", VecType::Time};
        } else if (base == "ac" || base == "noise") {
            scale = {"frequency", VecType::Frequency};
        } else {
            scale.name = request.referenceName && *request.referenceName ? request.referenceName : "sweep";
            scale.type = VecType::NoType;
        }
        variables.push_back(scale);
    }
    simdata_SelectSignals(*out, request, context, variables);
    const size_t width = out->complex_ ? 2 : 1;
    out->pointBytes_ = int64_t(variables.size() * width * sizeof(double));

    // What the output may still have to write when a full disk shows.
    const int64_t buffered = std::max<int64_t>(kMinimumFree, out->pointBytes_ * kStartPoints);
    out->disk_ = DiskSpaceMonitor(context.dataFile->path(), buffered, simdata_FreeDiskSpace);
    if (!out->disk_.start()) {
        error =
            "Error initialising simulator output: There is insufficient disk space available to start the "
            "simulation.";
        return nullptr;
    }
    const std::string divisionName =
        request.divisionName && *request.divisionName ? request.divisionName : simdata_LabelDivision(context.label);
    out->division_ = out->sink_->addDivision(context.dataFile, divisionName, std::move(variables), out->complex_,
                                             context.title, context.date, simdata_PlotName(request.analysisName));
    if (!out->division_) {
        error = "Error initialising simulator output: data file write failed, probably due to a full disk.";
        return nullptr;
    }
    out->title_ = context.title;
    out->date_ = context.date;
    out->plotName_ = simdata_PlotName(request.analysisName);
    group->setString("Analysis", out->analysisName_);
    // An output without an operating point of its own is its own.
    group->setString("DCopGroup", request.dcopGroupText.empty() ? group->name() : request.dcopGroupText.c_str());
    if (request.userRunName) group->setString("UserRunName", request.userRunName);
    request.groupName = group->name().c_str();
    request.output = out.get();
    out->markProbedVectors();
    if (out->hasReference_) out->beginProbing();
    liveOutputs().insert(liveOutputs().begin(), out.get());
    return out.release();
}

AnalysisOutput::~AnalysisOutput() {
    auto& live = liveOutputs();
    live.erase(std::remove(live.begin(), live.end(), this), live.end());
}

void AnalysisOutput::startWriting() {
    double depth = 2.0, given = 0.0;
    if (ckt_GetOptionReal(circuit_, "WriteDataBufferDepth", &given) == 0 && given > 1 && given < 100) depth = given;
    const size_t vectors = division_->variables().size();
    const int blocks = int(double(vectors) * depth);
    ring_ = SharedBlockToken(sp_ChooseVecBufferSize(blocks), blocks);
    sink_->setSharedBlock(ring_.get() ? ring_.id() : -1);
    buffers_.clear();
    buffers_.reserve(vectors);
    for (size_t i = 0; i < vectors; ++i)
        buffers_.emplace_back(std::make_unique<SharedBlockWriteDataHandler>(sink_, ring_, int(i)));
    writing_ = true;
}

bool AnalysisOutput::writePoint(double reference, const double* real, const double* imag, int count) {
    if (closed_ || !division_) return false;
    if (kept_) {
        kept_ = false;
        if (!division_->endsFile()) {
            // A plot is whole once another follows it: the rest is a plot of its own.
            VecDivision* next = sink_->addDivision(division_->fileShared(), "continued", division_->variables(),
                                                   complex_, title_, date_, plotName_);
            if (!next) return false;
            division_ = next;
        }
    }
    const uint64_t stamp = ++stamp_;
    // One pass computes every value and leaves each column's in a flat row,
    // so that the appends below stream through the row and the buffers
    // instead of reaching back into the vector records in column order.
    // A vector's value is final once the pass has passed it: a later sum
    // only computes members not yet computed, and never changes one that is.
    const size_t width = complex_ ? 2 : 1;
    const size_t first = hasScale_ ? 1 : 0;
    // Sized at the first point, once the columns are settled.
    if (row_.size() != columns_.size() * width) row_.assign(columns_.size() * width, 0.0);
    double* row = row_.data();
    OutputVector* const vectors = vectors_.data();
    const size_t n = vectors_.size();
    for (size_t i = 0; i < n; ++i) {
        // Device records lie wherever the circuit put them: fetch the ones
        // a few vectors on while this one is computed.
        if (i + kAskAhead < n) prefetchInstance(i + kAskAhead);
        OutputVector& v = vectors[i];
        if (v.notStored) continue;
        if (v.writtenAt != stamp) {
            // The two kinds nearly every vector is, without the general dispatch.
            if (v.kind == OvSolution) {
                const bool present = real && v.solutionIndex >= 0 && v.solutionIndex < count;
                const double re = present ? real[v.solutionIndex] : 0.0;
                const double im = present && imag ? imag[v.solutionIndex] : 0.0;
                v.real = v.negate ? -re : re;
                v.imag = v.negate ? -im : im;
                v.writtenAt = stamp;
            } else if (v.kind == OvInstance) {
                askInstance(v);
            } else {
                computeVector(v, reference, real, imag, count);
            }
        }
        if (v.dataIndex >= int(first)) {
            const bool live = v.kind != OvDisabled && v.writtenAt == stamp;
            double* at = row + (size_t(v.dataIndex) - first) * width;
            at[0] = live ? v.real : 0.0;
            if (width == 2) at[1] = live ? v.imag : 0.0;
        }
    }
    if (!writing_) startWriting();
    bool ok = true;
    try {
        VudDataBuffer* buffer = buffers_.data();
        const size_t columns = columns_.size();
        if (complex_) {
            const double scale[2] = {reference, 0.0};
            if (hasScale_) (buffer++)->appendComplex(scale);
            for (size_t k = 0; k < columns; ++k) buffer[k].appendComplex(row + 2 * k);
        } else {
            if (hasScale_) (buffer++)->appendReal(reference);
            for (size_t k = 0; k < columns; ++k) buffer[k].appendReal(row[k]);
        }
    } catch (const VudDataBufferException&) {
        ok = false;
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
    for (VudDataBuffer& buffer : buffers_) {
        buffer.close();
        closedFaults_ += buffer.handler().faultCount();
    }
    buffers_.clear();
    ring_.destroy();
    sink_->setSharedBlock(-1);
    writing_ = false;
    if (hasReference_) {
        ProbeUpdateInfo info;
        getProbeInfo(info);
        if (sweepContinues_)
            sink_->updateProbes(info);
        else
            sink_->endAnalysis(info);
    }
    return division_ && division_->finish();
}

void AnalysisOutput::flushBuffers() {
    for (VudDataBuffer& buffer : buffers_) simdata_FlushBuffer(buffer);
}

bool AnalysisOutput::flush() {
    flushBuffers();
    return division_ && division_->finish();
}

bool AnalysisOutput::finishKeep() {
    kept_ = true;
    return flush();
}

int AnalysisOutput::writeBufferFaults() const {
    int faults = closedFaults_;
    for (const VudDataBuffer& buffer : buffers_) faults += buffer.handler().faultCount();
    return faults;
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

void simdata_EndRunGroups() { jobGroups().clear(); }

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
