// The commands of tarvo-rle, apart from main() so that each is one function
// from the argument list to the exit status.
#pragma once

#include <QStringList>

namespace tarvo::cli {

// Exit statuses.
inline constexpr int kSuccess = 0;
inline constexpr int kFailure = 1; // a file failed; the others went on
inline constexpr int kUsage = 2;   // the command line itself was wrong

// The whole program: `arguments` as QCoreApplication::arguments() gives them,
// the program's name first. Writes to stdout and stderr.
int run(const QStringList& arguments);

int convertCommand(const QStringList& arguments);
int infoCommand(const QStringList& arguments);
int optimizeCommand(const QStringList& arguments);
int thumbnailCommand(const QStringList& arguments);

} // namespace tarvo::cli
