#pragma once
// Per-circuit file table for device code: several instances opening one
// file in one mode share one stream with a use count; whatever is still open
// is closed when the circuit is deleted. The name "<listfile>" (any case)
// gives the circuit's list-file stream instead.

#include <cstdint>
#include <cstdio>

#include "Ckt/CktLocalData.h"
#include "expr/HashTable.h"
#include "platform/brismol/JString.h"

struct CktCircuit;

class CktFile : public CktLocalData {
public:
    static constexpr const char* kClassName = "CktFile";
    static constexpr int32_t kBuckets = 101;
    static int typeIndex;

    struct FileRecord {
        JString name;  // full path
        JString mode;  // as given to fopen
        int32_t useCount = 0;
        FILE* stream = nullptr;
    };
    struct OpenEntry {
        FileRecord file;
        OpenEntry* next = nullptr;
    };
    struct HandleEntry {
        FILE* handle = nullptr;
        FileRecord file;  // name and mode of the open entry
        HandleEntry* next = nullptr;
    };
    struct OpenTraits {
        static uint32_t hashOf(const OpenEntry& e);
    };
    struct HandleTraits {
        static uint32_t hashOf(const HandleEntry& e);
    };

    CktFile();
    ~CktFile() override;

    FILE* open(JString name, JString mode);
    void close(FILE* stream);

    int32_t openEntryCount() const { return files_.entryCount(); }
    int32_t handleEntryCount() const { return handles_.entryCount(); }

private:
    HashTable<OpenEntry, OpenTraits> files_;
    HashTable<HandleEntry, HandleTraits> handles_;
};

CktFile* ckt_GetFileTable(CktCircuit* circuit);
// Host functions `openCircuitFile` and `closeCircuitFile`.
FILE* ckt_OpenFile(CktCircuit* circuit, const char* name, const char* mode);
void ckt_CloseFile(CktCircuit* circuit, FILE* stream);
