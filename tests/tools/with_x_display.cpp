// Runs a command with DISPLAY set to a private X server of its own, taken the way the tests'
// fixtures take theirs (one lock for every test process, an explicit display number, a client
// connected before the command starts), and ends the server after the command.
//
//   with_x_display <lock file> <command> [arguments…]
//
// The exit code is the command's, or 125 when no server could be started.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/x_display.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <lock file> <command> [arguments...]\n", argv[0]);
        return 2;
    }
    tavrel::test::XDisplayOptions options;
    options.lockFile = argv[1];
    std::string why;
    auto display = tavrel::test::XDisplay::start(options, &why);
    if (!display) {
        std::fprintf(stderr, "with_x_display: %s\n", why.c_str());
        return 125;
    }
    std::fprintf(stderr, "with_x_display: DISPLAY=%s\n", display->name().c_str());
    const pid_t child = ::fork();
    if (child == 0) {
        ::setenv("DISPLAY", display->name().c_str(), 1);
        ::execvp(argv[2], argv + 2);
        std::perror("with_x_display: exec");
        ::_exit(127);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) return 125;
    display.reset();
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}
