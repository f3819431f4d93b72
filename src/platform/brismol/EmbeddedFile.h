// A file whose contents travel inside a netlist. Readers that take a file
// name get the name of a private copy in the temporary folder: made on
// first use with an unpredictable name that only this process may open,
// and removed when the last holder lets go.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

class EmbeddedFile {
public:
    EmbeddedFile(std::string name, std::string contents);
    ~EmbeddedFile();
    EmbeddedFile(const EmbeddedFile&) = delete;
    EmbeddedFile& operator=(const EmbeddedFile&) = delete;

    const std::string& name() const { return name_; }
    const std::string& contents() const { return contents_; }
    // The copy's path, written on first call; empty when it cannot be made.
    const std::string& fileName();
    // Opens the copy; null when it cannot be made or opened.
    FILE* open(const char* mode);

private:
    std::string name_;
    std::string contents_;
    std::string path_;
    bool tried_ = false;
};

using EmbeddedFileRef = std::shared_ptr<EmbeddedFile>;
