#pragma once

// The JPEG save path as the app sends it, checked before anything is written: absolute
// (on Windows the drive form only), no "." or ".." segment, no NUL, a last name, and an
// existing folder that is never created.
#include <string>

namespace tavrel::depth_lift {

enum class PathForm { posix, windows };

struct SavePath {
    std::string folder;  // native, UTF-8
    std::string target;
};

// The form of this system.
PathForm nativePathForm();

// The target and its folder, or an empty `fault` saying why the path is refused. Only the
// text is checked; the folder's existence is the caller's (file seam) question.
bool splitSavePath(const std::string& path, PathForm form, SavePath& out, std::string& fault);

// Windows names that open a device instead of a file ("CON", "nul.txt", "COM1 ", ...).
bool isReservedWindowsName(const std::string& name);

}  // namespace tavrel::depth_lift
