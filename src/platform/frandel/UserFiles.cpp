/*
 * Keeps one process-wide table of open stdio files, in which a script's number is the slot index
 * plus one. Closing empties a slot without removing it, so other numbers stay valid, and opening
 * fills the lowest empty slot before the table grows.
 */
#include "platform/frandel/UserFiles.h"

#include <string>
#include <vector>

namespace {

struct UserFile {
    FILE* file = nullptr;
    std::string path, mode;
};

// Slot i holds number i + 1.
std::vector<UserFile>& files() {
    static std::vector<UserFile> open;
    return open;
}

}  // namespace

int qrl_OpenUserFile(const char* path, const char* mode) {
    if (!path || !*path || !mode) return -1;
    FILE* f = std::fopen(path, mode);
    if (!f) return -1;
    std::vector<UserFile>& open = files();
    for (size_t i = 0; i < open.size(); ++i) {
        if (!open[i].file) {
            open[i] = {f, path, mode};
            return int(i) + 1;
        }
    }
    open.push_back({f, path, mode});
    return int(open.size());
}

int qrl_FindUserFile(const char* path, const char* mode) {
    const std::vector<UserFile>& open = files();
    // Null arguments end the loop before its first pass and so give -1.
    for (size_t i = 0; path && mode && i < open.size(); ++i)
        if (open[i].file && open[i].path == path && open[i].mode == mode) return int(i) + 1;
    return -1;
}

FILE* qrl_GetUserFile(int number) {
    const std::vector<UserFile>& open = files();
    return number >= 1 && size_t(number) <= open.size() ? open[size_t(number) - 1].file : nullptr;
}

bool qrl_CloseUserFile(int number) {
    // Out-of-range numbers and emptied slots both give null, so closing twice answers false.
    FILE* f = qrl_GetUserFile(number);
    if (!f) return false;
    std::fclose(f);
    files()[size_t(number) - 1] = UserFile();
    return true;
}
