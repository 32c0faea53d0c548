// Where convert writes each input: every output is planned before any file
// is converted, so that no conversion replaces an input or the output of
// another input, whatever order the workers run in.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace tarvo::cli {

// How outputs are named, from convert's command line.
struct OutputRule {
    std::optional<QString> file; // -o: the one input's output
    QString folder;              // -d: each input to <folder>/<its file name>
    bool png = false;            // with -d: the name's suffix becomes .png
    bool inPlace = false;        // --in-place: outputs may replace inputs
};

struct PlannedOutput {
    QString input;
    QString output;
    // Why the input is not converted, or empty: its output is another
    // input's too (the first one named keeps it), or replaces an input
    // without inPlace.
    QString error;
};

// One entry an input, in the inputs' order. Paths are compared as the files
// they name: an existing file by its device and inode (through links of
// either kind, "." and ".."), a new output by its name in its folder, the
// folder resolved (fileKey) once. What each file is, one stat an input and
// one an output, is found on up to `threads` threads (convert's -j): the
// batch's workers do not wait for a serial pass over every name.
std::vector<PlannedOutput> planOutputs(const QStringList& inputs, const OutputRule& rule,
                                       int threads = 1);

} // namespace tarvo::cli
