// The list file's own texts: the header box at the start of a run, the
// boxed title of a section, and the line that ends the run statistics.
#include "Fte/Simulation.h"

#include <algorithm>
#include <sys/utsname.h>

#include "platform/brismol/BoxPrint.h"
#include "platform/brismol/System.h"
#include "platform/brismol/Timer.h"

#ifndef HALVERN_VERSION
// Used only when the build does not define a version itself.
#define HALVERN_VERSION "0"
#endif

namespace {

// The least width of the header box, and the fixed width of section titles.
constexpr int kBoxWidth = 80;

// A failed uname call gives "unknown", so the header line is still printed.
std::string processorArchitecture() {
    utsname u{};
    return ::uname(&u) == 0 ? std::string(u.machine) : std::string("unknown");
}

}  // namespace

// A null file writes nothing, as in the other writers below, so callers need no check of their
// own.
void fte_WriteListHeader(FILE* file, const std::string& title, const std::string& netlistPath) {
    if (!file) return;
    const std::string version = std::string("Halvern Version ") + HALVERN_VERSION + " (" +
                                sp_GetBinaryArchitecture().c_str() + ") - " + sp_GetFormattedDate().c_str() + " " +
                                sp_GetFormattedTime().c_str();
    const std::string platform = std::string("Platform: ") + sp_GetOsName().c_str();
    const std::string arch = "Architecture: " + processorArchitecture();
    const std::string titleLine = "TITLE:   " + title;
    const std::string netlistLine = "NETLIST: " + netlistPath;
    // The box widens for a long title or path. Each prefix takes 9 characters and 7 more are
    // reserved, so texts of up to 64 characters fit in 80 columns, while a title of 70 gives 70 +
    // 9 + 7 = 86. The version, platform and architecture lines do not count towards the width.
    const int width = std::max<int>({kBoxWidth, int(titleLine.size()) + 7, int(netlistLine.size()) + 7});
    sp_PrintBoxEdge(file, width);
    sp_PrintSides(file, width);
    sp_PrintLineCentred(file, version.c_str(), width);
    sp_PrintLineCentred(file, platform.c_str(), width);
    sp_PrintLineCentred(file, arch.c_str(), width);
    sp_PrintSides(file, width);
    sp_PrintLineCentred(file, titleLine.c_str(), width);
    sp_PrintLineCentred(file, netlistLine.c_str(), width);
    sp_PrintSides(file, width);
    sp_PrintBoxEdge(file, width);
}

void fte_WriteSectionTitle(FILE* file, const std::string& title) {
    if (file) sp_PrintBoxedText(file, title.c_str(), kBoxWidth);
}

void fte_WriteAnalysisConcluded(FILE* file) {
    if (file)
        std::fprintf(file, "Analysis concluded %s %s\n", sp_GetFormattedDate().c_str(), sp_GetFormattedTime().c_str());
}
