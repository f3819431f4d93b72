#include "platform/frandel/UserFiles.h"

#include <vector>

namespace {

// Slot i holds number i + 1.
std::vector<FILE*>& files() {
    static std::vector<FILE*> open;
    return open;
}

}  // namespace

int qrl_OpenUserFile(const char* path, const char* mode) {
    if (!path || !*path || !mode) return -1;
    FILE* f = std::fopen(path, mode);
    if (!f) return -1;
    std::vector<FILE*>& open = files();
    for (size_t i = 0; i < open.size(); ++i) {
        if (!open[i]) {
            open[i] = f;
            return int(i) + 1;
        }
    }
    open.push_back(f);
    return int(open.size());
}

FILE* qrl_GetUserFile(int number) {
    const std::vector<FILE*>& open = files();
    return number >= 1 && size_t(number) <= open.size() ? open[size_t(number) - 1] : nullptr;
}

bool qrl_CloseUserFile(int number) {
    FILE* f = qrl_GetUserFile(number);
    if (!f) return false;
    std::fclose(f);
    files()[size_t(number) - 1] = nullptr;
    return true;
}
