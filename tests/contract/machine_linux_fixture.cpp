// The contract machine on Linux: a fresh emulated machine per test.

#ifndef _WIN32

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "contract/contract_fixture.h"
#include "platform/linux/machine.h"
#include "platform/linux/top_windows_linux.h"
#include "platform/path/win_path.h"
#include "platform/seam/win32_types.h"
#include "support/machine_fixture.h"

namespace tavrel::contract {
namespace {

using platform::winpath::toUtf8;

// Every key the machine writes lives under this one; testKey returns the same text in UTF-16 and
// keyPath builds on it.
constexpr char kTestKey[] = "Software\\TavrelContract";

// Registry values and environment go into the MachineBuilder, files and folders go to the host
// through mapWindowsPath under the builder's root, and windows go to the linuxdev window list.
class LinuxMachine final : public Machine {
public:
    // The builder makes a folder named "contract", the same name scratch() gives below "C:".
    LinuxMachine() { _builder.folder("contract"); }
    ~LinuxMachine() override {
        // Every window this machine registered is removed, so none outlives it in later tests'
        // enumerations.
        for (auto w : _windows) platform::linuxdev::unregisterTopLevelWindow(w);
    }

    std::u16string scratch() const override { return u"C:\\contract"; }
    std::u16string testKey() const override { return u"Software\\TavrelContract"; }

    // An empty subKey names the test key itself, as keyPath shows.
    void key(const std::u16string& subKey) override { _builder.userKey(keyPath(subKey)); }
    void value(const std::u16string& subKey, const std::u16string& name, std::uint32_t type,
               const Bytes& data) override {
        _builder.user(keyPath(subKey), toUtf8(name), wineData(type, data));
    }
    void file(const std::u16string& path, const Bytes& content) override {
        const std::string native = nativeOf(path);
        // Parent folders are made first, because the stream does not create them.
        std::filesystem::create_directories(std::filesystem::path(native).parent_path());
        std::ofstream(native, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(content.data()),
                   static_cast<std::streamsize>(content.size()));
    }
    void folder(const std::u16string& path) override {
        std::filesystem::create_directories(nativeOf(path));
    }
    void folderLink(const std::u16string& link, const std::u16string& target) override {
        std::filesystem::create_directories(std::filesystem::path(nativeOf(link)).parent_path());
        // Both link and target must map to the machine, or nativeOf throws before anything is
        // made.
        std::filesystem::create_directory_symlink(nativeOf(target), nativeOf(link));
    }
    void environment(const std::u16string& name, const std::u16string& value) override {
        _builder.setEnv(toUtf8(name), toUtf8(value));
    }
    void window(const std::u16string& title) override {
        platform::linuxdev::WindowHooks hooks;
        // The title is captured by value, so the hook keeps working after the argument is gone.
        hooks.title = [title] { return title; };
        hooks.isVisible = [] { return true; };
        hooks.isMinimized = [] { return false; };
        _windows.push_back(platform::linuxdev::registerTopLevelWindow(std::move(hooks)));
    }

    void uriScheme(const std::u16string& scheme, const std::u16string& command) override {
        const std::string key = "Software\\Classes\\" + toUtf8(scheme);
        // The scheme key gets an empty "URL Protocol" value and a default value, with an empty
        // name, under shell\open\command holding the command.
        _builder.user(key, "URL Protocol", test::MachineBuilder::sz(""));
        _builder.user(key + "\\shell\\open\\command", "",
                      test::MachineBuilder::sz(toUtf8(command)));
    }

private:
    static std::string keyPath(const std::u16string& subKey) {
        return subKey.empty() ? kTestKey : std::string(kTestKey) + "\\" + toUtf8(subKey);
    }
    // The value as Wine writes it in a hive file.
    static std::string wineData(std::uint32_t type, const Bytes& data) {
        // Only REG_SZ data of even length ending in a UTF-16 NUL unit becomes text; anything else
        // falls through to the hex form below.
        if (type == platform::kREG_SZ && data.size() >= 2 && data.size() % 2 == 0 &&
            data[data.size() - 2] == 0 && data.back() == 0) {
            std::u16string text;
            // The "i + 2 < size" test stops before the final NUL unit: bytes 61 00 62 00 00 00
            // give the text "ab".
            for (std::size_t i = 0; i + 2 < data.size(); i += 2)
                text.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
            return test::MachineBuilder::sz(toUtf8(text));
        }
        if (type == platform::kREG_DWORD && data.size() == 4) {
            char hex[16];
            // The bytes are printed in reverse because the data is little-endian: 01 00 00 00
            // gives "dword:00000001".
            std::snprintf(hex, sizeof hex, "dword:%02x%02x%02x%02x", data[3], data[2], data[1],
                          data[0]);
            return hex;
        }
        // REG_BINARY is written as "hex:" and any other type as "hex(type in hex):", followed by
        // comma-separated byte pairs; type 16 with bytes 0a ff gives "hex(10):0a,ff".
        std::string out = type == platform::kREG_BINARY ? "hex:" : "hex(" + hexNumber(type) + "):";
        for (std::size_t i = 0; i < data.size(); ++i) {
            char byte[4];
            std::snprintf(byte, sizeof byte, "%02x", data[i]);
            out += (i ? "," : "") + std::string(byte);
        }
        return out;
    }
    static std::string hexNumber(std::uint32_t v) {
        char text[16];
        std::snprintf(text, sizeof text, "%x", v);
        return text;
    }
    std::string nativeOf(const std::u16string& path) const {
        const auto mapped = platform::linuxdev::mapWindowsPath(_builder.root(), path);
        // A path that does not map into the machine throws rather than touching the host anywhere
        // else.
        if (!mapped.native) throw std::runtime_error("not a path of the machine: " + toUtf8(path));
        return *mapped.native;
    }

    test::MachineBuilder _builder;
    std::vector<platform::HWnd> _windows;
};

}  // namespace

std::unique_ptr<Machine> makeMachine() { return std::make_unique<LinuxMachine>(); }

// On Linux the machine is the emulated one, never Wine.
bool underWine() { return false; }

}  // namespace tavrel::contract

#endif  // _WIN32
