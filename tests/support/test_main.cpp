#include <gtest/gtest.h>

#if defined(TAVREL_TEST_GUI)
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "support/temp_reaper.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Test discovery starts the program without the test environment; never need a display.
    if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Dates in logs, file names and reports are compared as texts: one zone on every machine.
    // (A list in the CTest properties cannot carry it: the discovery splits it at the ';'.)
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // Everything that reaches the machine (the logger's folder among it) uses a throw-away
    // machine, never the user's default one. Set before any thread starts.
    std::string machine;
    if (!std::getenv("TAVREL_MACHINE")) {
        std::string templ =
            (std::filesystem::temp_directory_path() / "tavrel-test-machine-XXXXXX").string();
        if (::mkdtemp(templ.data())) {
            machine = templ;
            ::setenv("TAVREL_MACHINE", machine.c_str(), 1);
            // Also when the program ends without returning from main.
            tavrel::test::removeWhenProcessEnds(machine);
        }
    }
    int rc = 0;
    {
        TestApplication app(argc, argv);
        rc = RUN_ALL_TESTS();
    }
    if (!machine.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(machine, ec);
    }
    return rc;
}
