#pragma once

// The state a contract test starts from, made by the backend's own means: on Windows with
// the system calls themselves (a scratch folder, keys under a test key of HKCU), on Linux in
// a fresh emulated machine. The test then calls only the seam and checks its answers, so
// both backends face the same rows.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tavrel::contract {

using Bytes = std::vector<std::uint8_t>;

class Machine {
public:
    virtual ~Machine() = default;

    // An empty folder of this machine, Windows form, without a final backslash.
    virtual std::u16string scratch() const = 0;
    // The test key, relative to HKEY_CURRENT_USER; it exists and is empty.
    virtual std::u16string testKey() const = 0;

    // A key below the test key (`subKey` relative to it, may be nested).
    virtual void key(const std::u16string& subKey) = 0;
    // A value of a key below the test key (empty `subKey`: the test key itself) with the
    // given type and raw data, as RegSetValueExW stores it.
    virtual void value(const std::u16string& subKey, const std::u16string& name, std::uint32_t type,
                       const Bytes& data) = 0;
    // A file at a Windows path below scratch(), with its folders.
    virtual void file(const std::u16string& path, const Bytes& content) = 0;
    virtual void folder(const std::u16string& path) = 0;
    // A link at `link` (below scratch()) to the folder `target`, as a directory symbolic link
    // is on Windows (under Wine, a link of the host system, which Wine shows as one).
    virtual void folderLink(const std::u16string& link, const std::u16string& target) = 0;
    // A variable of the machine's environment.
    virtual void environment(const std::u16string& name, const std::u16string& value) = 0;
    // A top-level window of this process with the title, alive until the machine ends.
    virtual void window(const std::u16string& title) = 0;
    // A URI scheme of the current user's classes ("URL Protocol") whose open command is
    // `command`; gone again when the machine ends.
    virtual void uriScheme(const std::u16string& scheme, const std::u16string& command) = 0;
};

// The machine of the backend this executable is built with; made afresh for each test.
std::unique_ptr<Machine> makeMachine();

// Whether the Windows backend runs under Wine: the few rows where Wine is known to answer
// unlike Windows say so, and the Linux machine keeps Windows' answer.
bool underWine();

// Helpers for rows.
Bytes utf16Bytes(const std::u16string& text, bool withNul = true);
Bytes dwordBytes(std::uint32_t v);
Bytes qwordBytes(std::uint64_t v);
inline Bytes textBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

}  // namespace tavrel::contract
