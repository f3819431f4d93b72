// Analysis statements in their positional SPICE forms, read into the job
// keywords of the analysis descriptors, with the optional sweep clause.
#pragma once

#include <string>
#include <utility>
#include <vector>

class NetlistDeck;
struct RiLine;

struct AnalysisStatement {
    struct Keyword {
        std::string name;
        std::vector<std::string> values;  // empty for a flag
    };
    std::string job;  // descriptor name: DCOP, TRAN, AC, DC, NOISE, TF, SENS, PZ
    std::vector<Keyword> keywords;
    std::vector<Keyword> sweep;  // the "Sweep" job of a sweep clause or a second .dc source
    bool hasSweep = false;

    // "JOB k=v k={a,b} flag | Sweep k=v" for tests and listings.
    std::string describe() const;
};

// False with the message in err when the statement cannot be read.
bool ri_ParseAnalysisStatement(const std::string& text, AnalysisStatement& out, std::string& err);
// Creates the jobs in the deck's circuit and sets their keywords; messages
// go on the line. False when the line carries an error afterwards.
bool ri_ApplyAnalysisStatement(const AnalysisStatement& statement, RiLine& line, NetlistDeck& deck);
