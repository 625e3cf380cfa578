#pragma once

// A private X server for the tests that show real windows. Every test process that starts one
// picks its display number under one lock file shared by all of them, starts the server on that
// explicit number and hands the display out only once a client has connected to it and the
// server's own lock file names this server, so two tests never share or steal a display. A
// start that fails moves on to the next number, a bounded number of times. The server is ended
// with SIGTERM and a wait, so that it removes its own socket and lock file, and it also gets
// SIGTERM when the test process dies.

#include <sys/types.h>

#include <memory>
#include <string>

namespace tavrel::test {

struct XDisplayOptions {
    std::string screen = "1920x1080x24";
    // The lock every test process takes while it chooses a number.
    std::string lockFile;
    int firstNumber = 10;
    int attempts = 8;
    int readyMs = 20000;
};

class XDisplay {
public:
    // The server's program, or an empty text when the machine has none.
    static std::string serverProgram();

    // A running server, or null with the reason in `why`.
    static std::unique_ptr<XDisplay> start(const XDisplayOptions& options, std::string* why);

    ~XDisplay();
    XDisplay(const XDisplay&) = delete;
    XDisplay& operator=(const XDisplay&) = delete;

    // ":<number>", for DISPLAY.
    const std::string& name() const { return _name; }
    int number() const { return _number; }
    pid_t pid() const { return _pid; }

private:
    XDisplay(pid_t pid, int number);
    pid_t _pid;
    int _number;
    std::string _name;
};

}  // namespace tavrel::test
