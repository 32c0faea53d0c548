// What tarvo-bmp does before its window opens: the command line it takes and
// the process settings it needs. Kept out of main() so the tests reach them.
#pragma once

class QCommandLineParser;

namespace tarvo {

// The viewer's options and its one argument, with the help text --help
// prints.
void describeCommandLine(QCommandLineParser& parser);

// Answers what needs no window and ends the program, or returns. Run before
// QApplication exists, since QApplication aborts without a display (over
// ssh, say): --help and --version are printed; without a display,
// --help-all is printed, an unknown option reported (status 1), and
// anything else is told in one line that the viewer needs a display
// (status 1). With a display, --help-all and unknown options are left to
// the parse that follows.
void answerBeforeTheWindow(int argc, char* argv[]);

// The name and version --help and --version print.
void nameApplication();

// A write past the process's file-size limit (ulimit -f) raises SIGXFSZ,
// whose default action ends the program on the spot, with the save's
// temporary file left behind. Ignored, the write fails with "File too
// large" instead, and the save reports it and removes its temporary.
void ignoreFileSizeSignal();

} // namespace tarvo
