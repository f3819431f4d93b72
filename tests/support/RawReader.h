// A raw-file reader for tests, written from the file format alone (it shares
// no code with the engine's writer): every plot of a file, its header fields
// and its vectors.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace rawtest {

// The cast to unsigned char is needed because std::tolower has undefined behaviour for negative
// values, which a plain char can hold for bytes above 127.
inline std::string lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

struct Plot {
    std::map<std::string, std::string> fields;  // keys in lower case
    std::vector<std::string> names, types;
    bool complex = false;
    size_t points = 0;
    // Both outer vectors run parallel to names, so one index serves all of them; for a real plot
    // the inner vectors of im stay empty.
    std::vector<std::vector<double>> re, im;  // per variable

    // Ignores case and returns the first match, or -1 when no name fits.
    int index(const std::string& name) const {
        for (size_t i = 0; i < names.size(); ++i)
            if (lower(names[i]) == lower(name)) return int(i);
        return -1;
    }
    // An unknown name yields a shared empty vector, so callers should check the size before
    // indexing. Otherwise the reference points into this Plot and lasts no longer than it does.
    const std::vector<double>& real(const std::string& name) const {
        static const std::vector<double> none;
        const int i = index(name);
        return i < 0 ? none : re[size_t(i)];
    }
    const std::vector<double>& imag(const std::string& name) const {
        static const std::vector<double> none;
        const int i = index(name);
        return i < 0 ? none : im[size_t(i)];
    }
};

// False with `error` set when the file is not a well-formed binary raw file.
inline bool readRawFile(const std::string& path, std::vector<Plot>& plots, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
    // Header text and binary samples share one buffer, so a single byte offset, pos, can walk
    // through both.
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t pos = 0;
    plots.clear();
    while (pos < data.size()) {
        Plot plot;
        size_t nvars = 0;
        bool inVariables = false;
        for (;;) {
            const size_t eol = data.find('\n', pos);
            if (eol == std::string::npos) {
                error = "header without Binary:";
                return false;
            }
            std::string line = data.substr(pos, eol - pos);
            pos = eol + 1;
            // Only tab-indented lines after the "Variables:" header are table rows; the next
            // header line ends the table by resetting inVariables.
            if (inVariables && !line.empty() && line[0] == '\t') {
                std::istringstream words(line);
                size_t index = 0;
                std::string name, type;
                words >> index >> name >> type;
                // Rows must count up from 0 without gaps, because a variable's position in names
                // also selects its data column.
                if (index != plot.names.size()) {
                    error = "variable index out of order: " + line;
                    return false;
                }
                plot.names.push_back(name);
                plot.types.push_back(type);
                continue;
            }
            const size_t colon = line.find(':');
            if (colon == std::string::npos) {
                error = "not a header line: " + line;
                return false;
            }
            const std::string key = lower(line.substr(0, colon));
            std::string value = line.substr(colon + 1);
            // For a blank value the search gives npos, and erase then empties the string.
            value.erase(0, value.find_first_not_of(" \t"));
            // Leaves pos just past the newline, on the first data byte.
            if (key == "binary") break;
            inVariables = key == "variables";
            plot.fields[key] = value;
            if (key == "no. variables") nvars = std::stoul(value);
            if (key == "no. points") plot.points = std::stoul(value);
            if (key == "flags") plot.complex = lower(value).find("complex") != std::string::npos;
        }
        if (plot.names.size() != nvars) {
            error = "variable count differs from No. Variables";
            return false;
        }
        const size_t width = plot.complex ? 2 : 1;
        // For example, 3 points of 2 complex variables take 3 * 2 * 2 * 8 = 96 bytes.
        const size_t bytes = plot.points * nvars * width * 8;
        if (data.size() - pos < bytes) {
            error = "data shorter than No. Points says";
            return false;
        }
        plot.re.assign(nvars, {});
        plot.im.assign(nvars, {});
        // Samples are stored point by point, with every variable's value for one point together,
        // and are regrouped here into one vector per variable.
        for (size_t p = 0; p < plot.points; ++p)
            for (size_t v = 0; v < nvars; ++v) {
                double x[2] = {0, 0};
                std::memcpy(x, data.data() + pos, 8 * width);
                pos += 8 * width;
                plot.re[v].push_back(x[0]);
                if (plot.complex) plot.im[v].push_back(x[1]);
            }
        // Plots completed before a later error stay in the output, even though the call returns
        // false.
        plots.push_back(std::move(plot));
        // A cut-short file may hold part of a further point: not a plot.
        if (data.compare(pos, 6, "Title:") != 0) break;
    }
    return true;
}

}  // namespace rawtest
