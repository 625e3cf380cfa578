#pragma once

#include <QString>
#include <memory>
#include <vector>

namespace tavrel {

// The result of the mod operations; the game screens turn each value into a message. The
// number is what the install report sends as its error code.
enum class ModResultEnum : int {
    success = 0,
    jsonLoadFailed = 1,     // the catalogue is not available, or the game is not in it
    modDownloadFailed = 2,  // the game is not in the catalogue, or its archive did not arrive
    modInstallFailed = 3,   // the mod files were not put in place
    networkError = 4,       // a network failure
};

// The value's name ("jsonLoadFailed").
inline QString modResultName(ModResultEnum value) {
    switch (value) {
    case ModResultEnum::success:
        return QStringLiteral("success");
    case ModResultEnum::jsonLoadFailed:
        return QStringLiteral("jsonLoadFailed");
    case ModResultEnum::modDownloadFailed:
        return QStringLiteral("modDownloadFailed");
    case ModResultEnum::modInstallFailed:
        return QStringLiteral("modInstallFailed");
    case ModResultEnum::networkError:
        return QStringLiteral("networkError");
    }
    return QString();
}

struct TavrelGameBean;

// The result of a forced update: the worst result, and the games whose reinstallation failed.
struct ModUpdateResult {
    ModResultEnum result = ModResultEnum::success;
    std::vector<std::shared_ptr<const TavrelGameBean>> failedGames;
};

// The printed form ("ModResultEnum.jsonLoadFailed").
inline QString modResultPrinted(ModResultEnum value) {
    return QStringLiteral("ModResultEnum.") + modResultName(value);
}

}  // namespace tavrel
