/*
 * Checks a save path as text only and splits it into its folder and full target. splitSavePath
 * refuses empty, NUL-holding and non-absolute paths, and in Windows form also double-separator
 * paths. It cuts the rest into names with segments and rejects "." and "..". In Windows form it
 * also rejects names Windows refuses. It then rebuilds the folder from every name but the last,
 * with the native separator. nativePathForm picks the form from the build platform.
 */
#include "plugins/depth_lift/save_path.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace tavrel::depth_lift {

PathForm nativePathForm() {
#ifdef _WIN32
    return PathForm::windows;
#else
    return PathForm::posix;
#endif
}

// Example: "com1.txt" gives base "COM1", which matches COM plus a digit; "CON  .log" gives "CON"
// once the blanks are dropped. "COM10" has five characters, so it is not reserved.
bool isReservedWindowsName(const std::string& name) {
    // The part before the first dot, without trailing blanks, decides.
    std::string base = name.substr(0, name.find('.'));
    while (!base.empty() && (base.back() == ' ')) base.pop_back();
    std::string up;
    for (char c : base) up.push_back(char(std::toupper(static_cast<unsigned char>(c))));
    static const char* fixed[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const char* f : fixed)
        if (up == f) return true;
    if (up.size() == 4 && (up.starts_with("COM") || up.starts_with("LPT")) &&
        std::isdigit(static_cast<unsigned char>(up[3])))
        return true;
    return false;
}

namespace {

std::vector<std::string> segments(const std::string& s, const std::string& separators) {
    // Starts with one empty name, so "" gives [""] and "a//b/" gives ["a", "", "b", ""]. A
    // trailing empty name means there is no file name.
    std::vector<std::string> out(1);
    for (char c : s) {
        if (separators.find(c) != std::string::npos)
            out.emplace_back();
        else
            out.back().push_back(c);
    }
    return out;
}

bool windowsNameFault(const std::string& name, std::string& fault) {
    for (unsigned char c : name) {
        if (c < 0x20 || std::string("<>:\"|?*").find(char(c)) != std::string::npos) {
            fault = "a name holds a character Windows refuses";
            return true;
        }
    }
    // name is never empty here, because splitSavePath skips empty names before calling.
    if (name.back() == '.' || name.back() == ' ') {
        fault = "a name ends in a dot or a blank";
        return true;
    }
    if (isReservedWindowsName(name)) {
        fault = "a device name";
        return true;
    }
    return false;
}

}  // namespace

bool splitSavePath(const std::string& path, PathForm form, SavePath& out, std::string& fault) {
    fault.clear();
    if (path.empty()) {
        fault = "empty";
        return false;
    }
    if (path.find('\0') != std::string::npos) {
        fault = "holds a NUL";
        return false;
    }
    const bool win = form == PathForm::windows;
    const std::string separators = win ? "\\/" : "/";
    std::string rest;
    std::string root;
    if (win) {
        // Two leading separators of either kind, as in "\\\\server" or "//?", are refused before
        // the drive check.
        if (path.size() >= 2 && separators.find(path[0]) != std::string::npos &&
            separators.find(path[1]) != std::string::npos) {
            fault = "a network or device path";
            return false;
        }
        if (path.size() < 3 || !std::isalpha(static_cast<unsigned char>(path[0])) ||
            path[1] != ':' || separators.find(path[2]) == std::string::npos) {
            fault = "not absolute";
            return false;
        }
        // The root is normalised to drive plus backslash: "c:/x/y.jpg" gives root "c:\\" and rest
        // "x/y.jpg".
        root = path.substr(0, 2) + "\\";
        rest = path.substr(3);
    } else {
        if (path[0] != '/') {
            fault = "not absolute";
            return false;
        }
        root = "/";
        rest = path.substr(1);
    }
    std::vector<std::string> parts = segments(rest, separators);
    // "/" alone gives rest "", and so a single empty name, which is refused here too.
    if (parts.back().empty()) {
        fault = "no file name";
        return false;
    }
    std::string folder = root;
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string& p = parts[i];
        // Checked before the empty skip and on every part, the file name included.
        if (p == "." || p == "..") {
            fault = "a \".\" or \"..\" segment";
            return false;
        }
        if (p.empty()) continue;  // a repeated separator
        if (win && windowsNameFault(p, fault)) return false;
        if (i + 1 < parts.size()) {
            // The separator goes in only after the first folder name. "/a//b/c.jpg" gives parts a,
            // "", b and c.jpg, so the folder is "/a/b", while target keeps the path as given.
            if (folder.size() > root.size()) folder.push_back(win ? '\\' : '/');
            folder += p;
        }
    }
    out.folder = folder;
    out.target = path;
    return true;
}

}  // namespace tavrel::depth_lift
