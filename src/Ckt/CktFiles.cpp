#include "Ckt/CktFiles.h"

#include <cstring>
#include <strings.h>

#include "Ckt/CktCircuit.h"
#include "platform/brismol/Paths.h"

int CktFile::typeIndex = CktLocalData::allocateTypeIndex();

namespace {

uint32_t keyHash(const JString& name, const JString& mode) { return name.concat(mode).hashValue(); }

uint32_t handleHash(const FILE* handle) {
    auto v = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(handle));
    return static_cast<uint32_t>(v ^ (v >> 32));
}

// On a file system that tells "A.txt" from "a.txt" the two are different
// files: sharing one stream between them would write one into the other.
bool sameName(const JString& a, const JString& b) {
    return sp_CaseSensitiveFiles() ? std::strcmp(a.c_str(), b.c_str()) == 0 : strcasecmp(a.c_str(), b.c_str()) == 0;
}

bool sameKey(const CktFile::FileRecord& file, const JString& name, const JString& mode) {
    return sameName(file.name, name) && strcasecmp(file.mode.c_str(), mode.c_str()) == 0;
}

}  // namespace

uint32_t CktFile::OpenTraits::hashOf(const OpenEntry& e) { return keyHash(e.file.name, e.file.mode); }
uint32_t CktFile::HandleTraits::hashOf(const HandleEntry& e) { return handleHash(e.handle); }

CktFile::CktFile() : files_(kBuckets, 0), handles_(kBuckets, 0) {}

CktFile::~CktFile() {
    // Streams still open are closed whatever their use count; the tables then
    // free their entries (handle table first, as it is the later member).
    files_.forEach([](OpenEntry& e) {
        if (e.file.stream) std::fclose(e.file.stream);
        e.file.stream = nullptr;
        e.file.useCount = 0;
    });
}

FILE* CktFile::open(JString name, JString mode) {
    JString full = sp_GetFullPath(name.c_str());
    uint32_t hash = keyHash(full, mode);
    auto matches = [&](const OpenEntry& e) { return sameKey(e.file, full, mode); };
    OpenEntry* entry = files_.find(hash, matches);
    if (!entry) {
        entry = new OpenEntry;
        entry->file.name = full;
        entry->file.mode = mode;
        files_.insert(entry);
    }
    if (entry->file.useCount > 0) {
        ++entry->file.useCount;
    } else {
        entry->file.stream = std::fopen(entry->file.name.c_str(), entry->file.mode.c_str());
        if (entry->file.stream) entry->file.useCount = 1;
    }
    FILE* stream = entry->file.stream;
    if (stream && !handles_.find(handleHash(stream), [stream](const HandleEntry& h) { return h.handle == stream; })) {
        auto* handle = new HandleEntry;
        handle->handle = stream;
        handle->file.name = full;
        handle->file.mode = mode;
        handles_.insert(handle);
    }
    return stream;
}

void CktFile::close(FILE* stream) {
    if (!stream) return;
    auto sameHandle = [stream](const HandleEntry& h) { return h.handle == stream; };
    HandleEntry* handle = handles_.find(handleHash(stream), sameHandle);
    if (!handle) return;
    // Copies: the entries are deleted below.
    JString name = handle->file.name;
    JString mode = handle->file.mode;
    uint32_t hash = keyHash(name, mode);
    auto matches = [&](const OpenEntry& e) { return sameKey(e.file, name, mode); };
    if (OpenEntry* entry = files_.find(hash, matches)) {
        if (entry->file.useCount > 0 && --entry->file.useCount == 0) {
            std::fclose(entry->file.stream);
            entry->file.stream = nullptr;
        }
        if (entry->file.stream) return;
    }
    files_.removeIf(hash, matches);
    handles_.removeIf(handleHash(stream), sameHandle);
}

CktFile* ckt_GetFileTable(CktCircuit* circuit) { return ckt_GetLocalData<CktFile>(circuit); }

FILE* ckt_OpenFile(CktCircuit* circuit, const char* name, const char* mode) {
    if (!circuit || !name || !mode) return nullptr;
    if (strcasecmp(name, "<listfile>") == 0) {
        // The list file belongs to the run control; it is handed out, never
        // recorded, so closing it through the table does nothing.
        CktListFile* list = circuit->listFile;
        return list ? static_cast<FILE*>(list->streams[0].stream) : nullptr;
    }
    CktFile* table = ckt_GetFileTable(circuit);
    return table ? table->open(JString(name), JString(mode)) : nullptr;
}

void ckt_CloseFile(CktCircuit* circuit, FILE* stream) {
    if (!circuit) return;
    if (CktFile* table = ckt_GetFileTable(circuit)) table->close(stream);
}
