// Every runner test process gets a runtime folder of its own, so its window sockets and
// mutex lock files never meet those of the user's session or of a parallel run.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cstdlib>

namespace {

class RuntimeDirEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        _dir = new QTemporaryDir();
        ::setenv("TAVREL_RUNTIME_DIR", _dir->path().toLocal8Bit().constData(), 1);
    }
    void TearDown() override { delete _dir; }

private:
    QTemporaryDir* _dir = nullptr;
};

[[maybe_unused]] auto* const kRuntimeDir =
    ::testing::AddGlobalTestEnvironment(new RuntimeDirEnvironment);

}  // namespace
