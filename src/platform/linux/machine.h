#pragma once

// The emulated Windows machine on Linux: a Wine-style prefix folder.
//
//   <root>/drive_c/                 drive C:
//   <root>/dosdevices/<letter>:     links to further drives (and to drive_c for c:)
//   <root>/system.reg, user.reg     the local-machine and current-user hives
//   <root>/environment.txt          the machine's own environment: "NAME=value" sets or
//                                   replaces a variable, "-NAME" removes it
//   <root>/host/                    when present, the root below which the Linux facts
//                                   (sys/class/dmi/id, proc/cpuinfo) are read instead of "/"
//
// The root is the test's override, else $TAVREL_MACHINE, else a default prefix under the
// user's XDG data folder, created with its profile folders on first use.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tavrel::platform::linuxdev {

std::string currentMachineRoot();

// Replaces the machine for the life of the guard (tests).
class ScopedMachineRoot {
public:
    explicit ScopedMachineRoot(std::string root);
    ~ScopedMachineRoot();
    ScopedMachineRoot(const ScopedMachineRoot&) = delete;
    ScopedMachineRoot& operator=(const ScopedMachineRoot&) = delete;

private:
    std::optional<std::string> _previous;
};

// Creates what is missing of the standard layout: drive C with the profile folders of the
// Linux user, the c: link and empty hives. False when the folders cannot be made.
bool ensureMachineLayout(const std::string& root);

// The Linux user's name, as the profile folder's name.
std::string linuxUserName();

// The machine's environment: the defaults derived from the user name, changed by the
// machine's environment.txt. Names compare without regard to case.
std::optional<std::u16string> machineEnvironmentVariable(const std::string& root,
                                                         std::u16string_view name);
std::vector<std::pair<std::u16string, std::u16string>> machineEnvironment(const std::string& root);

// "%NAME%" references replaced from the machine's environment; unknown ones stay.
std::u16string expandEnvironmentStrings(const std::string& root, std::u16string_view text);

// The root below which Linux system facts are read for this machine.
std::string hostFactsRoot(const std::string& root);

// Whether Wine has set the machine up as one of its prefixes (it leaves its
// `.update-timestamp` there), so Wine may be pointed at it.
bool isWinePrefix(const std::string& root);

enum class MapError { none, badPath, refusedName, noDrive };

// The native path of a Windows-form text inside the machine: drive through dosdevices/,
// existing names found without regard to case, names not yet present kept as given.
struct MappedPath {
    std::optional<std::string> native;
    MapError error = MapError::none;
    bool isDriveRoot = false;
};
MappedPath mapWindowsPath(const std::string& root, std::u16string_view windowsPath);

// The look-ups above keep a case-folded listing per folder, used while the folder's
// modification time is unchanged. A write through this layer tells it which entry it
// added or removed (a native path), so the listing follows without being read again.
void noteEntryAdded(const std::string& nativePath);
void noteEntryRemoved(const std::string& nativePath);
// Held by such a write from its call to its note: a look-up on another thread then never
// meets the folder's new time before the listing follows it, which would make it list the
// whole folder again for each of our own writes while threads fill one folder.
std::unique_lock<std::recursive_mutex> holdListings();

// Version strings of the running host program (CompanyName, ProductName, ...), handed over
// by the host at start; none until then.
void setHostVersionStrings(std::map<std::u16string, std::u16string> strings);
void clearHostVersionStrings();
std::optional<std::u16string> hostVersionString(std::u16string_view name);

}  // namespace tavrel::platform::linuxdev
