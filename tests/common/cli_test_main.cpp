// The main of the tests that run tarvo-rle: the program's path comes in as
// --tarvo-rle=PATH, or through the environment variable TARVO_RLE.
#include "cli_test_util.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    const QString flag = QStringLiteral("--tarvo-rle=");
    for (const QString& arg : QCoreApplication::arguments())
        if (arg.startsWith(flag))
            tarvo::clitest::programPath() = QFileInfo(arg.mid(flag.size())).absoluteFilePath();
    return RUN_ALL_TESTS();
}
