/*
 * Prints a circuit's random-variable table into the list file: a boxed title across the page, then
 * the lines the table prints itself. A static object at the end puts the function into the shared
 * monitoring services, through which the analyses reach it. Nothing is written unless the circuit
 * already has a table with entries.
 */
#include "monitor/RandomVarListing.h"

#include "Ckt/CktCircuit.h"
#include "Ckt/CktOptions.h"
#include "Ckt/RandomVarTable.h"
#include "analysis/OutputServices.h"
#include "platform/brismol/BoxPrint.h"

void plog_WriteRandomVarTable(CktCircuit* circuit, FILE* file) {
    if (!file || !circuit) return;
    RandomVarTable* table = ckt_FindLocalData<RandomVarTable>(circuit);
    if (!table || table->entries.empty()) return;
    // A width of zero or less counts like missing options: both give 80 columns.
    const int width = circuit->options && circuit->options->width > 0 ? circuit->options->width : 80;
    std::fputs("\f\n", file);
    sp_PrintBoxEdge(file, width);
    sp_PrintSides(file, width);
    sp_PrintLineCentred(file, "Random Variable Table:  index  |  revised?  |  name", width);
    sp_PrintSides(file, width);
    sp_PrintBoxEdge(file, width);
    std::fputs("\n", file);
    table->print(circuit, file);
    std::fputs("\n", file);
}

namespace {
// Other members of the table are installed elsewhere: change only ours.
struct InstallRandomVarListing {
    InstallRandomVarListing() {
        AnalysisMonitorServices services = ana_GetMonitorServices();
        services.writeRandomVarTable = plog_WriteRandomVarTable;
        ana_SetMonitorServices(services);
    }
} installRandomVarListing;
}  // namespace
