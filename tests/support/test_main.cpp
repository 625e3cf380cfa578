#include <gtest/gtest.h>

#if defined(TAVREL_TEST_GUI)
#  include <QApplication>
using TestApplication = QApplication;
#else
#  include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    TestApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
