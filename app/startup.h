// What tarvo-bmp does before its window opens: the command line it takes and
// the process settings it needs. Kept out of main() so the tests reach them.
#pragma once

class QCommandLineParser;

namespace tarvo {

// The viewer's options and its one argument, with the help text --help
// prints.
void describeCommandLine(QCommandLineParser& parser);

// A write past the process's file-size limit (ulimit -f) raises SIGXFSZ,
// whose default action ends the program on the spot, with the save's
// temporary file left behind. Ignored, the write fails with "File too
// large" instead, and the save reports it and removes its temporary.
void ignoreFileSizeSignal();

} // namespace tarvo
