#pragma once

// A second copy of this test executable, started by the system's own means (posix_spawn on
// Linux, CreateProcessW on Windows), for rows about other processes. The copy does no test
// work: it says it is running and then waits until its standard input closes, so it ends
// when the test tells it to, or with the test if that dies first.

#include <cstdint>
#include <memory>
#include <string>

namespace tavrel::contract {

// The base name of this test executable ("contract_tests", "contract_tests.exe").
std::u16string ownExecutableBaseName();
// The id of this process, from the system.
std::uint32_t ownProcessId();

class ChildProcess {
public:
    // Starts the copy and returns once it runs its own code; pid() is 0 when it could not be
    // started.
    ChildProcess();
    // The same, started from a copy of this executable's file written at `copyAt` (a
    // Windows path of the machine, in a folder that exists).
    explicit ChildProcess(const std::u16string& copyAt);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    std::uint32_t pid() const;
    // Tells the copy to end and returns once it has ended and is reaped: the system knows
    // it no longer. True when it ended by itself with code 0.
    bool end();

    struct Native;

private:
    void start(const std::u16string& copyAt);
    std::unique_ptr<Native> _native;
};

}  // namespace tavrel::contract
