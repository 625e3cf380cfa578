// The managers log, and the log goes to the application-support folder, which depends on
// the edition settings and on the machine. For these tests both are set up once per
// process: the full edition's settings and, unless the run names a machine already, a
// throw-away machine folder, so no test writes into the real user's folders. The log goes to
// a folder of its own, so the logger's writer thread never looks up the application-support
// folder while a test changes the machine or the seams under it (tests of the logger's own
// lookup set their own hooks).

#include "edition/dimension.h"
#include "utils/log/xlog.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstdlib>

namespace {

class ManagerTestEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        const char* machine = std::getenv("TAVREL_MACHINE");
        if (!machine || !*machine) {
            _machine = std::make_unique<QTemporaryDir>();
            if (_machine->isValid()) qputenv("TAVREL_MACHINE", _machine->path().toUtf8());
        }
        if (_logs.isValid()) tavrel::log_testing::setLogFolder(_logs.path());
        tavrel::Dimension::getInstance().initDimension();
    }

private:
    std::unique_ptr<QTemporaryDir> _machine;
    QTemporaryDir _logs;
};

const auto* const kRegistered = ::testing::AddGlobalTestEnvironment(new ManagerTestEnvironment);

}  // namespace
