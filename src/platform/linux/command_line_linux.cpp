// Command lines by the Windows rules: quoting an argument list so that CommandLineToArgvW
// gives it back unchanged, and CommandLineToArgvW's splitting.

#include "platform/linux/host_runtime_linux.h"

namespace tavrel::platform::linuxdev {

std::u16string quoteCommandLine(const std::vector<std::u16string>& arguments) {
    std::u16string out;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::u16string& a = arguments[i];
        if (i) out += u' ';
        if (!a.empty() && a.find_first_of(u" \t\n\v\"") == std::u16string::npos) {
            out += a;
            continue;
        }
        out += u'"';
        std::size_t slashes = 0;
        for (char16_t c : a) {
            if (c == u'\\') {
                ++slashes;
                continue;
            }
            if (c == u'"')
                out.append(slashes * 2 + 1, u'\\');
            else
                out.append(slashes, u'\\');
            slashes = 0;
            out += c;
        }
        out.append(slashes * 2, u'\\');
        out += u'"';
    }
    return out;
}

std::vector<std::u16string> splitCommandLine(const std::u16string& s) {
    std::vector<std::u16string> out;
    std::size_t i = 0;
    const std::size_t n = s.size();
    auto isSpace = [](char16_t c) { return c == u' ' || c == u'\t'; };
    // The program name: up to white space, or inside quotes; no backslash rules.
    {
        std::u16string prog;
        if (i < n && s[i] == u'"') {
            ++i;
            while (i < n && s[i] != u'"') prog += s[i++];
            if (i < n) ++i;
        } else {
            while (i < n && !isSpace(s[i])) prog += s[i++];
        }
        out.push_back(prog);
    }
    while (true) {
        while (i < n && isSpace(s[i])) ++i;
        if (i >= n) break;
        std::u16string arg;
        bool quoted = false;
        while (i < n && (quoted || !isSpace(s[i]))) {
            if (s[i] == u'\\') {
                std::size_t slashes = 0;
                while (i < n && s[i] == u'\\') {
                    ++slashes;
                    ++i;
                }
                if (i < n && s[i] == u'"') {
                    arg.append(slashes / 2, u'\\');
                    if (slashes % 2) {
                        arg += u'"';
                        ++i;
                    }
                } else {
                    arg.append(slashes, u'\\');
                }
                continue;
            }
            if (s[i] == u'"') {
                if (quoted && i + 1 < n && s[i + 1] == u'"') {
                    arg += u'"';
                    i += 2;
                    continue;
                }
                quoted = !quoted;
                ++i;
                continue;
            }
            arg += s[i++];
        }
        out.push_back(arg);
    }
    return out;
}

}  // namespace tavrel::platform::linuxdev
