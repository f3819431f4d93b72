#include "output/VudData.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <strings.h>

#include "platform/brismol/Options.h"

namespace {

VudDataMaker& maker() {
    static VudDataMaker m;
    return m;
}

// Vector library codes of a vector refused, as the sink reports them.
int vectorCode(int code, bool acceptExisting) {
    switch (code) {
    case VecOk: return SinkOk;
    case VecExists: return acceptExisting ? SinkOk : SinkVectorExists;
    case VecBadName: return SinkVectorUnnamed;
    case VecBadBuffer: return SinkVectorNoBuffer;
    case VecRefused: return SinkVectorRefused;
    default: return SinkOtherError;
    }
}

}  // namespace

LocalVudData::LocalVudData(std::shared_ptr<VecGroup> group) : group_(std::move(group)) {
    if (group_) groupName_ = group_->name();
}

LocalVudData::~LocalVudData() {
    // A later deletion of the group must not reach this sink; a sink that
    // installed itself since keeps its notice.
    if (!groupName_.empty() && vec_DeleteNotifyData(groupName_) == this)
        vec_InstallDeleteNotifyProc(groupName_, onGroupDeleted, nullptr);
}

void LocalVudData::onGroupDeleted(void* data, const std::string&) {
    auto* sink = static_cast<LocalVudData*>(data);
    if (!sink) return;
    sink->received_.clear();
    sink->received_.shrink_to_fit();
    sink->stage_.clear();
    sink->stage_.shrink_to_fit();
    sink->stageRows_ = 0;
    sink->vectorsMade_ = false;
    sink->dropped_ = true;
    sink->ahead_ = 0;
}

int LocalVudData::makeGroup(const std::string& title, const std::string& baseName, uint32_t, std::string& created) {
    group_ = vec_MakeGroup(baseName, title);
    groupName_ = group_->name();
    created = groupName_;
    return SinkOk;
}

int LocalVudData::setGroup(const std::string& name) {
    groupName_ = name;
    group_ = vec_FindGroup(name);
    return SinkOk;
}

void LocalVudData::setPlotHeader(const std::string& title, const std::string& date, const std::string& plotName) {
    title_ = title;
    date_ = date;
    plotName_ = plotName;
}

int LocalVudData::initialiseGroup(const std::string& dataFile, int mode) {
    const bool deleteWithGroup =
        mode == DataFileAlwaysDeleted ||
        (mode == DataFileMade && strcasecmp(sp_GetStringOption("VudDataGroupDelete").c_str(), "OnDelete") == 0);
    if (groupName_.empty()) return SinkNoGroup;
    switch (vec_InitialiseSimulationGroup(dataFile, groupName_, deleteWithGroup)) {
    case VecOk: break;
    case VecNoGroup: return SinkGroupMissing;
    case VecWriteFailed: return SinkWriteFailed;
    case VecNotWriteable: return SinkCannotOpen;
    case VecAttached: return SinkAttached;
    default: return SinkOtherError;
    }
    return beginPendingDivisions();
}

int LocalVudData::addGroupDivision(const std::string& name) {
    pendingDivisions_.push_back(name);
    // Before the data file is attached the division waits for it.
    if (!group_ || !group_->dataFile()) return SinkOk;
    return beginPendingDivisions();
}

int LocalVudData::beginPendingDivisions() {
    int code = SinkOk;
    for (const std::string& name : pendingDivisions_)
        if (!addDivision(group_->dataFile(), name, variables_, complex_, title_, date_, plotName_))
            code = SinkWriteFailed;
    pendingDivisions_.clear();
    return code;
}

int LocalVudData::createVectors(VudVectorSpec* specs, int n, int* codes) {
    // The list offered goes with this batch, taken or not.
    const VecVariableList offered = std::move(offered_);
    offered_.reset();
    if (groupName_.empty()) return SinkNoGroup;
    if (vectorsMade_) return SinkVectorsMade;
    for (int i = 0; i < n; ++i)
        if (specs[i].kind == VudString || specs[i].kind == VudAlias) return SinkWrongKind;
    received_.clear();
    stage_.clear();
    stageRows_ = 0;
    count_ = n;
    vectorsMade_ = true;
    dropped_ = false;
    written_ = 0;
    ahead_ = 0;
    vec_InstallDeleteNotifyProc(groupName_, onGroupDeleted, this);
    variables_.reset();
    complex_ = false;
    // Which specs became columns of the data file: each division lists the
    // vectors created, in batch order.
    std::vector<uint8_t> listed(size_t(std::max(n, 0)), 0);
    int answer = SinkOk;
    int made = VecOk;
    // Every vector of the batch goes to the one group: found once.
    const std::shared_ptr<VecGroup> target = vec_FindGroup(groupName_);
    for (int i = 0; i < n && made != VecNoGroup; ++i) {
        const VudVectorSpec& spec = specs[i];
        const int r = spec.referenceIndex;
        const VudVectorSpec* reference = r != i && r >= 0 && r < n ? &specs[r] : nullptr;
        VecSpec referenceDescription, ownDescription;
        const bool referenceObject = reference && reference->ownReference;
        const bool ownObject = !(spec.referenceIndex == -1 && spec.ownReference);
        // The reference is described only where it is checked: when it is
        // made on its own, without a vector of this record's.
        if (reference && !ownObject)
            referenceDescription = {reference->name ? reference->name : "", reference->physType,
                                    reference->kind == VudComplex};
        if (ownObject) ownDescription = {spec.name ? spec.name : "", spec.physType, spec.kind == VudComplex};
        if (!ownObject && !referenceObject) continue;
        MakeVectorOptions options;
        options.makeReference = referenceObject;
        options.acceptExisting = spec.acceptExisting != 0;
        options.vectorOption = spec.vectorOption;
        options.bufferBytes = spec.bufferSize;
        made = vec_MakeVector(target.get(), reference && !ownObject ? &referenceDescription : nullptr,
                              ownObject ? &ownDescription : nullptr, options);
        if (made == VecNoGroup) {
            codes[i] = SinkOk;
            answer = SinkGroupMissing;
            break;
        }
        codes[i] = vectorCode(made, options.acceptExisting);
        if (codes[i] != SinkOk) {
            answer = SinkNotAllCreated;
            continue;
        }
        if (ownObject) {
            listed[size_t(i)] = 1;
            if (spec.kind == VudComplex) complex_ = true;
        }
    }
    // Every spec a column, named and typed as offered: the offered list is
    // the division's, held once (a large circuit's names would otherwise be
    // held twice while the output sets up). Else a list of the columns made.
    bool asOffered = offered && offered->size() == size_t(std::max(n, 0));
    for (int i = 0; asOffered && i < n; ++i)
        // A spec names its column by the offered list's own text, as a rule.
        asOffered = listed[size_t(i)] && specs[i].name &&
                    (specs[i].name == offered->name(size_t(i)) ||
                     std::strcmp(specs[i].name, offered->name(size_t(i))) == 0) &&
                    vec_TypeOfPhys(specs[i].physType) == offered->type(size_t(i));
    if (asOffered) {
        variables_ = offered;
    } else {
        // Made in place as the division will hold it, at its size.
        size_t count = 0, text = 0;
        for (int i = 0; i < n; ++i)
            if (listed[size_t(i)]) {
                ++count;
                text += std::strlen(specs[i].name ? specs[i].name : "");
            }
        VecVariables variables;
        variables.reserve(count, text);
        for (int i = 0; i < n; ++i)
            if (listed[size_t(i)]) variables.add(specs[i].name ? specs[i].name : "", vec_TypeOfPhys(specs[i].physType));
        variables_ = vec_ShareVariables(std::move(variables));
    }
    // The data file's rows hold the vectors created.
    received_.assign(variables_->size(), 0);
    if (answer == SinkGroupMissing) return answer;
    // The batch is checked: the group's name index (built when it has a
    // division already, as a further step's group has) is not needed again.
    if (target) target->releaseVectorIndex();
    return answer;
}

int LocalVudData::makeStringOrAlias(const VudVectorSpec* spec) {
    if (groupName_.empty()) return SinkNoGroup;
    if (spec->kind != VudString && spec->kind != VudAlias) return SinkWrongKind;
    if (!group_) return SinkGroupMissing;
    const std::string name = spec->name ? spec->name : "";
    const std::string text = spec->text ? spec->text : "";
    if (spec->kind == VudString)
        group_->setString(name, text);
    else
        group_->setAlias(name, text);
    return SinkOk;
}

int LocalVudData::getBufferSizes(BufferSizes& sizes) {
    sizes.maximum = int64_t(sp_GetIntOption("MaxVectorBufferSize"));
    sizes.total = int64_t(std::trunc(sp_GetDoubleOption("TotalVectorBufferSize")));
    return SinkOk;
}

VecDivision* LocalVudData::addDivision(std::shared_ptr<VecDataFile> file, const std::string& name,
                                       VecVariableList variables, bool complex, const std::string& title,
                                       const std::string& date, const std::string& plotName) {
    if (!group_ || !file) return nullptr;
    if (!variables) variables = vec_VariableList({});
    // Points still held go to the division they were written for.
    writeRows();
    const size_t count = variables->size();
    auto division = std::make_unique<VecDivision>(std::move(file), name, std::move(variables), complex);
    if (!division->begin(title, date, plotName, name.empty() ? std::string() : "step " + name, false)) return nullptr;
    group_->divisions().push_back(std::move(division));
    division_ = group_->divisions().back().get();
    width_ = complex ? 2 : 1;
    // Vectors dropped by the group's deletion stay dropped.
    if (!dropped_ && received_.size() != count) {
        received_.assign(count, 0);
        stage_.clear();
        stageRows_ = 0;
        written_ = 0;
        ahead_ = 0;
    }
    if (!dropped_) {
        vectorsMade_ = true;
        count_ = int(count);
    }
    return division_;
}

int LocalVudData::dataWritten(int index, int64_t) {
    if (!vectorsMade_ || index < 0 || size_t(index) >= received_.size()) return SinkBadIndex;
    return SinkOk;
}

int LocalVudData::setSharedBlock(int tokenId) {
    if (tokenId == -1) {
        token_.destroy();
        blocks_ = nullptr;
        return SinkOk;
    }
    token_ = SharedBlockToken::copy(tokenId);
    blocks_ = token_.get();
    return blocks_ ? SinkOk : SinkNoRing;
}

int LocalVudData::addSharedBlock(int index, int64_t blockId, int64_t bytes) {
    SharedBlockManager* ring = blocks_;
    const uint8_t* data = ring ? ring->blockData(blockId) : nullptr;
    // A block refused goes back to the ring all the same: the writer waits
    // for free blocks, and nothing else would ever free this one.
    if (!vectorsMade_ || index < 0 || size_t(index) >= received_.size()) {
        if (data) ring->recycle(blockId);
        return SinkBadIndex;
    }
    if (!ring) return SinkNoRingSet;
    if (!data) return SinkWriteFailed;
    if (bytes < 0 || bytes > ring->getBlockSize()) {
        ring->recycle(blockId);
        return SinkWriteFailed;
    }
    // Points from doubles by a shift: a value is one double or two, and
    // this runs at every block of every vector.
    const int shift = int(width_) - 1;
    const uint32_t before = received_[size_t(index)] >> shift;
    stage(size_t(index), data, size_t(bytes) / sizeof(double));
    ring->recycle(blockId);
    const bool wasAhead = before > 0;
    const uint32_t points = received_[size_t(index)] >> shift;
    if (!wasAhead && points > 0 && ++ahead_ == received_.size()) return writeRows() ? SinkOk : SinkWriteFailed;
    return SinkOk;
}

bool LocalVudData::holdsValues() const {
    return ahead_ > 0 || std::any_of(received_.begin(), received_.end(), [](uint32_t r) { return r > 0; });
}

int LocalVudData::appendRow(const double* row) {
    const bool ok = division_->append(row);
    ++written_;
    return ok ? SinkOk : SinkWriteFailed;
}

void LocalVudData::stage(size_t index, const uint8_t* data, size_t count) {
    const size_t stride = received_.size() * width_;
    const size_t first = received_[index];
    const int shift = int(width_) - 1;
    const size_t rows = (first + count + width_ - 1) >> shift;
    if (rows > stageRows_) {
        // Rows keep their places: the stage grows at its end. Steady running
        // never gets here, every vector filling its blocks at the same pace.
        stageRows_ = std::max(rows, 2 * stageRows_);
        stage_.resize(stageRows_ * stride);
    }
    // Double j of the vector, counted from the first point not yet written.
    const size_t j = first;
    double* to = stage_.data() + (j >> shift) * stride + index * width_;
    if (width_ == 1) {
        for (size_t k = 0; k < count; ++k, to += stride) std::memcpy(to, data + k * sizeof(double), sizeof(double));
    } else {
        // A block may end between the two parts of a value.
        size_t part = j % 2;
        for (size_t k = 0; k < count; ++k) {
            std::memcpy(to + part, data + k * sizeof(double), sizeof(double));
            if (++part == 2) {
                part = 0;
                to += stride;
            }
        }
    }
    received_[index] = uint32_t(first + count);
}

bool LocalVudData::writeRows() {
    if (received_.empty() || !division_ || ahead_ < received_.size()) return true;
    // Doubles held, least and most; points from them by a shift.
    const int shift = int(width_) - 1;
    uint32_t least = UINT32_MAX, most = 0;
    for (const uint32_t r : received_) {
        least = std::min(least, r);
        most = std::max(most, r);
    }
    const size_t rows = least >> shift;
    const size_t reached = (size_t(most) + width_ - 1) >> shift;
    const size_t stride = received_.size() * width_;
    bool ok = true;
    for (size_t r = 0; r < rows; ++r) ok = division_->append(stage_.data() + r * stride) && ok;
    // Rows some vectors have begun move to the front.
    const size_t begun = reached - rows;
    if (begun > 0) std::memmove(stage_.data(), stage_.data() + rows * stride, begun * stride * sizeof(double));
    written_ += int64_t(rows);
    // What each vector holds is now counted from the new first row; a vector
    // is ahead once it holds the whole value of that row.
    const uint32_t done = uint32_t(rows << shift);
    ahead_ = 0;
    for (uint32_t& r : received_) {
        r -= done;
        if (r >= width_) ++ahead_;
    }
    return ok;
}

int LocalVudData::finishVector(int index) {
    // Every point of a finished vector is in the file once the others have theirs.
    return !vectorsMade_ || index < 0 || size_t(index) >= received_.size() ? SinkBadIndex : SinkOk;
}

int LocalVudData::getProbedVectors(std::vector<std::string>&, int& probeCount) {
    probeCount = 0;
    return SinkOk;
}

std::shared_ptr<NewVudData> simdata_NewVudData(std::shared_ptr<VecGroup> group) {
    if (maker()) return maker()(std::move(group));
    if (!group) return simdata_OpenLocalVudData();
    return std::make_shared<LocalVudData>(std::move(group));
}

std::shared_ptr<NewVudData> simdata_OpenLocalVudData() { return std::make_shared<LocalVudData>(); }

void simdata_SetVudDataMaker(VudDataMaker maker_) { maker() = std::move(maker_); }
