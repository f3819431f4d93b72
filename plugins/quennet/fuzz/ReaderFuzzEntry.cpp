// The data-file reader's fuzz entry, shared by the libFuzzer target and the
// replay of its kept corpus: any text as a network data file of 1 to 6 ports
// (the first byte picks the port count and the DC method), then what the
// device does with a table that read cleanly: the DC step and values at DC,
// between, on and above the points. A table that read without a message must
// have its DC point first and its data points in increasing frequency.
// Answers the problem found, or an empty text.
#include "ReaderFuzzEntry.h"

#include <vector>

#include "DataFileReader.h"

std::string quennet_FuzzDataFile(const uint8_t* data, size_t size) {
    if (size < 1) return {};
    const int ports = 1 + data[0] % 6;
    const int method = (data[0] / 6) % 2;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    FreqTable table("", ports, method);
    std::vector<std::string> messages;
    const bool ok = quennet_ReadDataText(table, text, messages);
    if (ok != messages.empty()) return "the result disagrees with the messages";
    // At most 10 before the last record, 4 from it, then the one that stops the reading.
    if (messages.size() > 15) return "more messages than the limit allows";
    if (!ok) return {};
    if (table.points.empty() || table.points[0].frequency != 0.0) return "no DC point first";
    for (size_t k = 2; k < table.points.size(); ++k)
        if (!(table.points[k - 1].frequency < table.points[k].frequency)) return "frequencies out of order";
    for (size_t k = 1; k < table.points.size(); ++k)
        if (table.points[k].values.size() != size_t(ports) * size_t(ports)) return "a point without N^2 values";
    if (table.dataPointCount() == 0) return {};
    table.extractDc();
    const double last = table.points.back().frequency;
    const double probes[] = {0.0, table.points[1].frequency / 2, table.points[1].frequency, last, last * 2 + 1};
    for (double f : probes)
        for (int i = 0; i < ports; ++i)
            for (int j = 0; j < ports; ++j) (void)table.valueAt(f, i, j);
    std::vector<double> dc(size_t(ports) * size_t(ports), 1e-3);
    quennet_DcFromParams(table, dc.data(), int64_t(dc.size()));
    (void)table.valueAt(0.0, ports - 1, ports - 1);
    return {};
}
