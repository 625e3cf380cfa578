// The managers log, and the log goes to the application-support folder, which depends on
// the edition settings and on the machine. For these tests both are set up once per
// process: the full edition's settings and, unless the run names a machine already, a
// throw-away machine folder, so no test writes into the real user's folders.

#include "dimension.h"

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
        tavrel::Dimension::getInstance().initDimension();
    }

private:
    std::unique_ptr<QTemporaryDir> _machine;
};

const auto* const kRegistered = ::testing::AddGlobalTestEnvironment(new ManagerTestEnvironment);

}  // namespace
