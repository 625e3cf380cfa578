/*
 * Converts UTF-16 to UTF-8 through the platform's wideCharToMultiByte, rejecting invalid input.
 * The command-line arguments and the host's output lines are built on that conversion.
 */
#include "runner/host/host_text.h"

#include <cstdio>

#include "platform/seam/host_process.h"

namespace tavrel::host {

std::string WideToUtf8(const char16_t* text) {
    if (!text) return {};
    auto& api = platform::hostProcessApi();
    // Length -1 counts the terminator, so size 1 means empty input and 0 means a failed
    // conversion; both give empty text.
    const int size = api.wideCharToMultiByte(platform::kCP_UTF8, platform::kWC_ERR_INVALID_CHARS,
                                             text, -1, nullptr, 0);
    if (size <= 1) return {};
    std::string out(static_cast<std::size_t>(size - 1), '\0');
    // Converts without the terminator, so written is the text's byte count: u"héllo" sizes 7 and
    // writes 6.
    const int written = api.wideCharToMultiByte(
        platform::kCP_UTF8, platform::kWC_ERR_INVALID_CHARS, text,
        static_cast<int>(std::char_traits<char16_t>::length(text)), out.data(), size);
    if (written <= 0) return {};
    out.resize(static_cast<std::size_t>(written));
    return out;
}

std::vector<std::string> CollectCommandLineArguments() {
    auto& api = platform::hostProcessApi();
    std::vector<std::string> out;
    int count = 0;
    char16_t** argv = api.commandLineToArgvW(api.getCommandLineW(), &count);
    if (!argv) return out;
    // Starts at 1 to skip the program path; an argument that fails to convert stays in its place
    // as an empty string.
    for (int i = 1; i < count; ++i) out.push_back(WideToUtf8(argv[i]));
    api.localFree(argv);
    return out;
}

void OpenDebugConsole() {
    auto& api = platform::hostProcessApi();
    if (!api.allocConsole()) return;
    if (!api.reopenOnConsole(platform::StdStream::output)) api.duplicateStdoutOnto(1);
    if (!api.reopenOnConsole(platform::StdStream::error)) api.duplicateStdoutOnto(2);
    api.syncStdStreams();
}

void writeWideLine(const std::u16string& text) {
    const std::string utf8 = WideToUtf8(text.c_str());
    std::fwrite(utf8.data(), 1, utf8.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace tavrel::host
