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
// they name (fileKey): through symbolic links, "." and "..".
std::vector<PlannedOutput> planOutputs(const QStringList& inputs, const OutputRule& rule);

} // namespace tarvo::cli
