// GoogleTest main for the git helper's tests: libgit2 set up as the helper sets it up, and
// a QCoreApplication, since the viewer's diff load is tried here too.

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "questions.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    gitprobe::initLibgit2();
    return RUN_ALL_TESTS();
}
