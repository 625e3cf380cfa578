// Bytes and UTF-16 text for the host services through the lossless form of the one codec
// (bytes that are not UTF-8 travel as lone surrogates), and the "Z:\..." form of native
// paths built on it.

#include "platform/linux/host_runtime_linux.h"
#include "platform/path/utf_text.h"
#include "platform/seam/files.h"

namespace tavrel::platform::linuxdev {

std::u16string utf16FromBytes(const std::string& bytes) { return utf::fromBytesLossless(bytes); }

std::string utf8Of(const std::u16string& s) { return utf::toBytesLossless(s); }

std::u16string windowsFormOfNative(const std::string& nativePath) {
    std::u16string out = u"Z:";
    for (char16_t c : utf16FromBytes(nativePath)) out += c == u'/' ? u'\\' : c;
    return out;
}

std::optional<std::string> nativeOfWindowsForm(const std::u16string& path) {
    if (path.size() >= 3 && (path[0] == u'Z' || path[0] == u'z') && path[1] == u':' &&
        path[2] == u'\\') {
        std::u16string rest = path.substr(2);
        for (char16_t& c : rest)
            if (c == u'\\') c = u'/';
        return utf8Of(rest);
    }
    return filesApi().nativePath(path.c_str());
}

}  // namespace tavrel::platform::linuxdev
