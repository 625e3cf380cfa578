/*
 * Answers the user-default-locale query by taking the POSIX messages locale from the environment
 * and rewriting it into a Windows-style tag, falling back to en-US. The name is worked out afresh
 * on every call, so changes to the environment show up at once.
 */
#include "platform/linux/user_locale_linux.h"

#include <cstdlib>
#include <cstring>

#include "platform/seam/user_locale.h"

namespace tavrel::platform {

namespace linuxdev {

namespace {

bool allLetters(std::string_view s) {
    for (char c : s)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
    return true;
}

bool allDigits(std::string_view s) {
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }
char upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

}  // namespace

std::u16string windowsLocaleName(std::string_view name) {
    // language[_territory][.codeset][@modifier]
    name = name.substr(0, name.find_first_of(".@"));
    const std::size_t cut = name.find('_');
    const std::string_view language = name.substr(0, cut);
    const std::string_view territory =
        cut == std::string_view::npos ? std::string_view() : name.substr(cut + 1);
    // The language must be two or three ASCII letters, and the territory two letters or three
    // digits; for example "C.UTF-8" is cut to "C", which is too short, so it falls back.
    const bool languageOk = language.size() >= 2 && language.size() <= 3 && allLetters(language);
    const bool territoryOk = territory.empty() ||
                             (territory.size() == 2 && allLetters(territory)) ||
                             (territory.size() == 3 && allDigits(territory));
    // A trailing underscore, as in "de_", sets cut but leaves the territory empty, so it also
    // gives en-US.
    if (!languageOk || !territoryOk || (cut != std::string_view::npos && territory.empty()))
        return u"en-US";
    std::u16string out;
    // Case is normalised, so "pt_br.UTF-8" becomes "pt-BR".
    for (char c : language) out += char16_t(lower(c));
    if (!territory.empty()) {
        out += u'-';
        for (char c : territory) out += char16_t(upper(c));
    }
    return out;
}

std::string posixMessagesLocale() {
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value && *value) return value;
    }
    return {};
}

}  // namespace linuxdev

namespace {

class LinuxUserLocaleApi final : public UserLocaleApi {
public:
    int getUserDefaultLocaleName(char16_t* buffer, int size) override {
        const std::u16string name = linuxdev::windowsLocaleName(linuxdev::posixMessagesLocale());
        // The buffer must hold the name and its terminator, so "en-US" needs a size of at least 6;
        // anything smaller returns 0 and writes nothing.
        if (!buffer || size <= 0 || std::size_t(size) < name.size() + 1) return 0;
        std::memcpy(buffer, name.c_str(), (name.size() + 1) * sizeof(char16_t));
        // The returned count includes the terminator.
        return int(name.size() + 1);
    }
};

}  // namespace

UserLocaleApi& systemUserLocaleApi() {
    // Allocated once and never deleted, so the reference stays valid even while static objects are
    // being destroyed.
    static auto* api = new LinuxUserLocaleApi();
    return *api;
}

}  // namespace tavrel::platform
