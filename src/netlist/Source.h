// Line sources of the netlist reader: files with their include stack and
// library sections, lists of lines given as strings, and single
// definitions of library files. A source hands out classified logical
// lines with their file and first line number; include and library-section
// controls are followed here, so the reader sees the included lines at the
// point of the include, after the include line itself.
//
//   .include "file" | .inc file   the file's lines, the path taken relative
//                                 to the including file (macros such as
//                                 %SHAREPATH% expanded)
//   .lib file section ... .endl   only that section of the file
//   .lib file                     no lines: the file is a library searched
//                                 for missing definitions (libraryFiles())
//   .end                          ends the top file; in an included file it
//                                 ends that file only
//   *# pspice | hspice | native   the dialect of the following lines of the
//                                 file
//   --START ENCRYPTION: id ... --END ENCRYPTION: id
//                                 a block read through the installed
//                                 decoder when EnableEncryption is set; its
//                                 lines carry the hidden flag
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "netlist/NetlistLine.h"
#include "platform/brismol/JString.h"
#include "platform/brismol/SpiceStream.h"

struct SourceOptions {
    bool firstLineIsTitle = false;  // the first physical line is the title
    int maxIncludeDepth = 32;       // include and section frames below the top
    bool translate = true;          // apply the dialect translations
    // What the files read may hold together (the top file, its includes
    // and library sections); a file past it is refused.
    size_t maxBytes = kSpiceMaxSourceBytes;
};

// Decoder of encrypted blocks. No cipher is built in: without an installed
// decoder (or with EnableEncryption off) every block is a line error.
class EncryptionDecoder {
public:
    virtual ~EncryptionDecoder() = default;
    // Decodes the block's lines; false when they cannot be read.
    virtual bool decode(const JString& blockId, const std::vector<JString>& cipherLines,
                        std::vector<JString>& plainLines, JString& error) = 0;
};
// Installs the process-wide decoder (none by default); returns the old one.
EncryptionDecoder* net_SetEncryptionDecoder(EncryptionDecoder* decoder);

class Source {
public:
    virtual ~Source();
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;

    // The next logical line, classified and translated, with its messages
    // attached; false when the source is exhausted.
    bool next(NetlistLine& line);
    // As next(), into a new shared line.
    NetlistLinePtr next();

    // Paths of the ".lib file" lines without a section, in the order met.
    const std::vector<JString>& libraryFiles() const { return libraryFiles_; }
    // The file now being read (empty for string lists).
    JString currentFile() const;
    int includeDepth() const;
    // True when reading stopped at a top-level ".end".
    bool endSeen() const { return endSeen_; }
    // Bytes of the files opened so far.
    size_t bytesRead() const { return bytesRead_; }

protected:
    struct Frame;
    explicit Source(const SourceOptions& options);
    void pushFrame(std::unique_ptr<Frame> frame);
    // Opens a file within what is left of the options' byte budget.
    std::unique_ptr<NewSpiceStream> openFile(const char* path, long startOffset = 0, long endOffset = -1);

private:
    bool readRaw(NetlistLine& line);
    bool handleInclude(NetlistLine& line);
    bool handleLib(NetlistLine& line);
    void readEncryptedBlock(NetlistLine& line);
    bool inWantedSection(Frame& frame, NetlistLine& line);

    SourceOptions options_;
    std::vector<std::unique_ptr<Frame>> frames_;
    std::vector<JString> libraryFiles_;
    std::vector<NetlistLine> pending_;  // decoded lines still to hand out
    std::vector<size_t> pieces_;        // physical-line starts of the last line
    size_t pendingNext_ = 0;
    size_t bytesRead_ = 0;
    bool endSeen_ = false;
};

// A netlist file; the first physical line is its title unless the options
// say otherwise.
class FileSource : public Source {
public:
    explicit FileSource(const char* path, const SourceOptions& options = titleOptions());
    bool isOpen() const { return open_; }
    // "Cannot open file '%s': <reason>" when it did not open, or the
    // refusal of a file that is no regular one or too large.
    const JString& openError() const { return openError_; }
    NewSpiceStream::OpenFailure openFailure() const { return openFailure_; }
    static SourceOptions titleOptions() {
        SourceOptions o;
        o.firstLineIsTitle = true;
        return o;
    }

private:
    bool open_ = false;
    JString openError_;
    NewSpiceStream::OpenFailure openFailure_ = NewSpiceStream::OpenFailure::None;
};

// Lines given as strings (option and control lines, extra lines): no
// title; numbered 1.. in order; relative includes are taken from the
// working folder, or from `baseFolder` when given.
class StringListSource : public Source {
public:
    explicit StringListSource(const std::vector<JString>& lines, const char* fileName = "", const char* baseFolder = "",
                              const SourceOptions& options = SourceOptions());
};

// One definition of a library file, the bytes [startOffset, endOffset) of
// `path`, numbered from `firstLine`. With a wanted name, the name of the
// first ".model" or ".subckt" line is replaced by it (a definition found
// under an alias is read under the name asked for). Lines carry the
// library flag.
class DefinitionStream : public Source {
public:
    DefinitionStream(const char* path, long startOffset, long endOffset, int firstLine, const char* wantedName = "",
                     const SourceOptions& options = SourceOptions());
    bool isOpen() const { return open_; }

private:
    bool open_ = false;
};
