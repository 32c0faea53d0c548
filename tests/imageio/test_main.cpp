// GoogleTest's main with a QCoreApplication, which Qt's image plugins and
// QProcess expect to exist.
#include <gtest/gtest.h>

#include <QCoreApplication>

#ifdef __GLIBC__
#include <malloc.h>
#endif

int main(int argc, char** argv) {
#ifdef __GLIBC__
    // Fill fresh heap blocks with a non-zero byte, so a test sees it when a
    // reader leaves pixels uninitialised instead of passing by luck.
    mallopt(M_PERTURB, 165);
#endif
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
