// What tarvo-bmp does before its window opens: the command line it takes and
// the process settings it needs. Kept out of main() so the tests reach them.
#pragma once

class QCommandLineParser;

namespace tarvo {

// The viewer's options and its one argument, with the help text --help
// prints.
void describeCommandLine(QCommandLineParser& parser);

// Prints the help or the version and ends the program when the command line
// asks for either; returns otherwise. Run before QApplication exists: these
// need no window system, so they work without a display (over ssh, say),
// where QApplication would abort. Other options and errors are left to the
// parse that follows.
void answerHelpOrVersion(int argc, char* argv[]);

// The name and version --help and --version print.
void nameApplication();

// A write past the process's file-size limit (ulimit -f) raises SIGXFSZ,
// whose default action ends the program on the spot, with the save's
// temporary file left behind. Ignored, the write fails with "File too
// large" instead, and the save reports it and removes its temporary.
void ignoreFileSizeSignal();

} // namespace tarvo
