#pragma once

// Small file questions asked through the Windows-path file layer, so a test can make any of
// them fail.

#include <QString>
#include <cstdint>

namespace tavrel {

struct FileCheck {
    enum class State { exists, absent, failed };
    State state = State::absent;
    std::uint32_t error = 0;  // the Win32 code when the test failed

    bool exists() const { return state == State::exists; }
    bool failed() const { return state == State::failed; }
};

// Whether a file (not a folder) is at the Windows-form path. A missing file, folder or
// parent, or a name that cannot exist, is "absent"; any other error is "failed".
FileCheck checkFileExists(const QString& windowsPath);

}  // namespace tavrel
