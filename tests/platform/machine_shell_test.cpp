// Shell "open" on the Linux backend, with a fake desktop opener and a fake Wine on PATH
// that record how they were started.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/shell_linux.h"
#include "platform/seam/shell.h"
#include "support/machine_fixture.h"

namespace tavrel::test {
namespace {

using namespace tavrel::platform;

// Waits (bounded) for what another thread does; no Qt event loop in this binary.
bool spinUntilQuiet(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::yield();
    }
    return true;
}

class MachineShell : public ::testing::Test {
protected:
    MachineBuilder machine;
    std::string bin = machine.root() + "/fake-bin";
    int record[2] = {-1, -1};
    std::optional<std::string> savedPath, savedPrefix;

    void SetUp() override {
        std::filesystem::create_directories(bin);
        if (const char* p = std::getenv("PATH")) savedPath = p;
        if (const char* p = std::getenv("WINEPREFIX")) savedPrefix = p;
        // Only the fakes: a real opener or Wine on this machine must never be started.
        ::setenv("PATH", bin.c_str(), 1);
        ::unsetenv("WINEPREFIX");
        machine.file("Games/Setup.exe").file("Docs/read me.txt").folder("Games/Data");
        fakes();
    }
    void TearDown() override {
        if (savedPath) ::setenv("PATH", savedPath->c_str(), 1);
        if (savedPrefix) ::setenv("WINEPREFIX", savedPrefix->c_str(), 1);
        closeRecord();
    }
    void closeRecord() {
        for (int& fd : record) {
            if (fd >= 0) ::close(fd);
            fd = -1;
        }
    }

    // A fresh record pipe, inherited by the fakes, which write what they saw to it. The
    // opener exits with a failure: its status is not waited for.
    void fakes(const std::string& interpreter = "/bin/sh") {
        closeRecord();
        ASSERT_EQ(::pipe(record), 0);
        fake("xdg-open", "exit 3", interpreter);
        fake("wine", "exit 0", interpreter);
    }

    void fake(const std::string& name, const std::string& last, const std::string& interpreter) {
        const std::string path = bin + "/" + name;
        std::ofstream(path)
            << "#!" << interpreter << "\n{ echo \"program=${0##*/}\"; "
            << "for a in \"$@\"; do echo \"arg=$a\"; done; "
            << "echo \"WINEPREFIX=${WINEPREFIX-unset}\"; echo \"cwd=$(pwd -P)\"; } >&" << record[1]
            << "\n"
            << last << "\n";
        ::chmod(path.c_str(), 0755);
    }

    // What the started fake wrote; read to the end, which comes when it has exited.
    std::vector<std::string> recorded() {
        ::close(record[1]);
        record[1] = -1;
        std::string text;
        char buf[4096];
        for (ssize_t n; (n = ::read(record[0], buf, sizeof buf)) > 0;)
            text.append(buf, std::size_t(n));
        std::vector<std::string> lines;
        for (std::size_t i = 0, j; i < text.size(); i = j + 1) {
            j = std::min(text.find('\n', i), text.size());
            lines.push_back(text.substr(i, j - i));
        }
        return lines;
    }

    std::int32_t open(const char16_t* file, const char16_t* params = nullptr,
                      const char16_t* dir = nullptr) {
        ShellExecuteInfo info;
        info.cbSize = 112;
        info.lpVerb = u"open";
        info.lpFile = file;
        info.lpParameters = params;
        info.lpDirectory = dir;
        info.nShow = kSW_SHOW;
        return systemShellApi().shellExecuteExW(&info);
    }
};

TEST_F(MachineShell, ProgramsStartDetachedWithTheMachineAsWinePrefix) {
    const std::string c = machine.driveC();
    const auto real = [](const std::string& p) { return std::filesystem::canonical(p).string(); };
    std::ofstream(machine.root() + "/.update-timestamp") << "1700000000\n";
    // As on Windows, only a scheme with a handler is started: the launcher registered its own.
    machine.user("Software\\Classes\\steam", "URL Protocol", "\"\"");
    struct Case {
        const char* what;
        const char16_t* file;
        const char16_t* params;
        const char16_t* dir;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"a URI goes to the opener, which is not waited for",
         u"steam://run/570",
         nullptr,
         nullptr,
         {"program=xdg-open", "arg=steam://run/570", "WINEPREFIX=unset",
          "cwd=" + real(std::filesystem::current_path())}},
        {"a document goes to the opener in its folder",
         u"C:\\docs\\READ ME.txt",
         nullptr,
         u"c:\\games",
         {"program=xdg-open", "arg=" + c + "/Docs/read me.txt", "WINEPREFIX=unset",
          "cwd=" + real(c + "/Games")}},
        {"a program runs in Wine inside the machine",
         u"C:\\Games\\setup.EXE",
         u"/S \"C:\\Program Files\\X\"",
         u"C:\\Games\\Data",
         {"program=wine", "arg=" + c + "/Games/Setup.exe", "arg=/S", "arg=C:\\Program Files\\X",
          "WINEPREFIX=" + machine.root(), "cwd=" + real(c + "/Games/Data")}},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.what);
        fakes();
        EXPECT_EQ(open(cs.file, cs.params, cs.dir), 1);
        EXPECT_EQ(recorded(), cs.expected);
    }
}

TEST_F(MachineShell, MachineThatIsNoWinePrefixLeavesWineItsOwn) {
    ::setenv("WINEPREFIX", "/elsewhere", 1);
    EXPECT_EQ(open(u"C:\\Games\\Setup.exe"), 1);
    const auto lines = recorded();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "program=wine");
    EXPECT_EQ(lines[2], "WINEPREFIX=/elsewhere");
}

TEST_F(MachineShell, SchemeWithoutAHandlerStartsNothing) {
    EXPECT_EQ(open(u"tavrel-unregistered://probe"), 0);
    EXPECT_TRUE(recorded().empty());
    fakes();
    machine.system("Software\\Classes\\tavrel-registered", "URL Protocol", "\"\"");
    EXPECT_EQ(open(u"tavrel-registered://probe"), 1);
    EXPECT_EQ(recorded().front(), "program=xdg-open");
}

// A scheme's registered open command runs in place of the desktop's opener, with the URI as
// one argument wherever the command says "%1"; the opener is only for schemes with none.
TEST_F(MachineShell, RegisteredOpenCommandRunsInPlaceOfTheOpener) {
    const std::string c = machine.driveC();
    const std::string here = std::filesystem::canonical(std::filesystem::current_path()).string();
    machine.file("Launchers/steam.exe", "MZ").file("Launchers/user.exe", "MZ");
    // A Linux program of the machine registered for a scheme runs as it is.
    fake("handler", "exit 0", "/bin/sh");
    std::filesystem::create_directories(c + "/Tools");
    std::filesystem::copy_file(bin + "/handler", c + "/Tools/handler");
    const auto command = [](const std::string& scheme) {
        return "Software\\Classes\\" + scheme + "\\shell\\open\\command";
    };
    machine.system("Software\\Classes\\steam", "URL Protocol", "\"\"");
    machine.system(command("steam"), "", MachineBuilder::sz("\"C:\\Launchers\\steam.exe\" \"%1\""));
    machine.system(command("both"), "", MachineBuilder::sz("\"C:\\Launchers\\steam.exe\" \"%1\""));
    machine.user(command("both"), "", MachineBuilder::sz("C:\\Launchers\\user.exe -open %1"));
    machine.system(command("bare"), "", MachineBuilder::sz("C:\\Launchers\\steam.exe"));
    machine.system(command("native"), "", MachineBuilder::sz("C:\\Tools\\handler \"%1\" now"));
    struct Case {
        const char* what;
        const char16_t* uri;
        std::vector<std::string> expected;
    };
    const std::string steamExe = c + "/Launchers/steam.exe";
    const Case cases[] = {
        {"a Windows program runs through Wine with the URI",
         u"steam://rungameid/2450010",
         {"program=wine", "arg=" + steamExe, "arg=steam://rungameid/2450010", "WINEPREFIX=unset",
          "cwd=" + here}},
        {"the current user's classes come before the machine's",
         u"both://x",
         {"program=wine", "arg=" + c + "/Launchers/user.exe", "arg=-open", "arg=both://x",
          "WINEPREFIX=unset", "cwd=" + here}},
        {"quotes and blanks in the URI never make arguments of their own",
         u"steam://run/1\" --evil \"x y",
         {"program=wine", "arg=" + steamExe, "arg=steam://run/1\" --evil \"x y", "WINEPREFIX=unset",
          "cwd=" + here}},
        {"a command without %1 still gets the URI",
         u"bare:open",
         {"program=wine", "arg=" + steamExe, "arg=bare:open", "WINEPREFIX=unset", "cwd=" + here}},
        {"a program that is not a Windows one runs as it is",
         u"native://a",
         {"program=handler", "arg=native://a", "arg=now", "WINEPREFIX=unset", "cwd=" + here}},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.what);
        fakes();
        EXPECT_EQ(open(cs.uri), 1);
        EXPECT_EQ(recorded(), cs.expected);
    }
}

TEST_F(MachineShell, RegisteredCommandWhoseProgramIsMissingFailsWithoutTheOpener) {
    machine.system("Software\\Classes\\gone", "URL Protocol", "\"\"");
    machine.system("Software\\Classes\\gone\\shell\\open\\command", "",
                   MachineBuilder::sz("\"C:\\Launchers\\gone.exe\" \"%1\""));
    machine.file("Docs/not-a-program.txt", "x");
    machine.system("Software\\Classes\\text\\shell\\open\\command", "",
                   MachineBuilder::sz("\"C:\\Docs\\not-a-program.txt\" \"%1\""));
    EXPECT_EQ(open(u"gone://x"), 0);
    EXPECT_EQ(open(u"text://x"), 0);
    EXPECT_TRUE(recorded().empty()) << "neither the opener nor Wine may start";
}

TEST_F(MachineShell, WhatCannotStartReportsFailure) {
    struct Case {
        const char* what;
        const char16_t* file;
    };
    // Both fakes name an interpreter that does not exist, so neither can be started.
    fakes("/nonexistent/sh");
    for (const Case& c : {Case{"opener cannot start", u"https://example.org/"},
                          Case{"wine cannot start", u"C:\\Games\\Setup.exe"},
                          Case{"document missing", u"C:\\Docs\\gone.txt"}}) {
        EXPECT_EQ(open(c.file), 0) << c.what;
    }
    std::filesystem::remove(bin + "/xdg-open");
    std::filesystem::remove(bin + "/wine");
    EXPECT_EQ(open(u"https://example.org/"), 0) << "no opener installed";
    EXPECT_EQ(open(u"C:\\Games\\Setup.exe"), 0) << "no Wine installed";
    EXPECT_TRUE(recorded().empty());
}

// The programs the shell starts are reaped by one thread the shell owns, which runs only
// while one of them has not been reaped: none is left a zombie, and no thread outlives them.
TEST_F(MachineShell, StartedProgramsAreReapedByAnOwnedThread) {
    const std::string gate = machine.root() + "/gate";
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    closeRecord();
    ASSERT_EQ(::pipe(record), 0);
    fake("xdg-open", "read line < '" + gate + "'; exit 3", "/bin/sh");  // runs until let go
    EXPECT_EQ(open(u"C:\\Docs\\read me.txt"), 1);
    EXPECT_TRUE(linuxdev::childReaperRunning());
    EXPECT_EQ(linuxdev::childrenAwaitingReap(), 1);
    std::ofstream(gate) << "go\n";  // the opener reads it and exits
    recorded();                     // its end of the record pipe is closed
    // Reaped (no zombie is left), and the thread ended with its last child.
    EXPECT_TRUE(spinUntilQuiet([] { return linuxdev::childrenAwaitingReap() == 0; }));
    EXPECT_TRUE(spinUntilQuiet([] { return !linuxdev::childReaperRunning(); }));
}

}  // namespace
}  // namespace tavrel::test
