// The managers log, and the log goes to the application-support folder, which depends on
// the edition settings and on the machine. For these tests both are set up once per
// process: the full edition's settings and, unless the run names a machine already, a
// throw-away machine folder, so no test writes into the real user's folders. The log goes to
// a folder of its own through the system's file layer, so the logger's writer thread never
// looks up the application-support folder while a test changes the machine, and never meets
// a test's file fakes (tests of the logger's own lookup set their own hooks).

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cstdlib>

#include "edition/dimension.h"
#include "platform/linux/machine.h"
#include "platform/seam/files.h"
#include "utils/log/xlog.h"

namespace {

class ManagerTestEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        const char* machine = std::getenv("TAVREL_MACHINE");
        if (!machine || !*machine) {
            _machine = std::make_unique<QTemporaryDir>();
            if (_machine->isValid()) qputenv("TAVREL_MACHINE", _machine->path().toUtf8());
        }
        // The machine is prepared here, before the first record: the writer thread then never
        // prepares it at the same time as a test reads the user database.
        tavrel::platform::linuxdev::currentMachineRoot();
        tavrel::log_testing::setFilesApi(&tavrel::platform::systemFilesApi());
        tavrel::log_testing::setLogFolder(QStringLiteral("C:\\test-logs"));
        tavrel::Dimension::getInstance().initDimension();
    }

private:
    std::unique_ptr<QTemporaryDir> _machine;
};

const auto* const kRegistered = ::testing::AddGlobalTestEnvironment(new ManagerTestEnvironment);

}  // namespace
