// WindowsAPI: registry reads, launcher presence and the machine's BIOS and processor keys.

#include <exception>
#include <vector>

#include "platform/seam/files.h"
#include "platform/seam/registry.h"
#include "utils/file_utils.h"
#include "utils/log/xlog.h"
#include "utils/qt_text.h"
#include "utils/windows_api.h"
#include "utils/windows_api_internal.h"

namespace tavrel {

using windows_api_detail::kTag;
using windows_api_detail::textUpToNul;

namespace {

// Closes a key the operation opened for itself, on every way out.
class KeyCloser {
public:
    // Holds a key opened by readStringValue and closes it with regCloseKey when it leaves scope,
    // so the early return after a failed value read still releases the key.
    explicit KeyCloser(platform::HKey key) : _key(key) {}
    ~KeyCloser() { platform::registryApi().regCloseKey(_key); }
    // Copying is deleted so that each opened key is closed by one closer only.
    KeyCloser(const KeyCloser&) = delete;
    KeyCloser& operator=(const KeyCloser&) = delete;

private:
    platform::HKey _key;
};

// The value buffer is 1024 bytes, which is 512 UTF-16 units: the byte count goes to the registry
// calls as the size, and the unit count sizes the vectors.
constexpr std::uint32_t kValueBufferBytes = 1024;
constexpr std::uint32_t kValueBufferUnits = kValueBufferBytes / sizeof(char16_t);

// Turns the integer handles of WindowsAPI's interface (the hive constants and handles from
// getRegistryKeyHandle) into the platform key type.
platform::HKey hkey(std::intptr_t handle) { return static_cast<platform::HKey>(handle); }

const QString kBiosKey = QStringLiteral("HARDWARE\\DESCRIPTION\\System\\BIOS");

}  // namespace

namespace {

using Presence = WindowsAPI::Presence;

// Whether a registry status says the key or value is not there (an answer), as opposed to
// a refusal or a read that failed (no answer).
bool isMissing(std::int32_t status) {
    // Only these two codes count as absent; access denied or any other failure falls through to
    // the callers' unknown branch.
    return status == platform::kERROR_FILE_NOT_FOUND || status == platform::kERROR_PATH_NOT_FOUND;
}

// getRegistryKeyValue with the status of the failing call in `*status`.
QString readStringValue(std::intptr_t hive, const QString& subKey, const QString& valueName,
                        std::int32_t* status);

// Opens the key read-only and closes it at once. Success gives installed, a not-found code gives
// absent, and any other code is logged as a refusal and gives unknown. The warning is logged on
// every failed open, a plain absence included.
Presence keyPresence(std::intptr_t hive, const QString& subKey) {
    auto& reg = platform::registryApi();
    platform::HKey key = 0;
    const std::int32_t status =
        reg.regOpenKeyExW(hkey(hive), u16(subKey), 0, platform::kKEY_READ, &key);
    if (status == platform::kERROR_SUCCESS) {
        reg.regCloseKey(key);
        return Presence::installed;
    }
    TdLog::w(kTag, QStringLiteral("Can't open registry key"));
    if (isMissing(status)) return Presence::absent;
    TdLog::e(kTag, QStringLiteral("registry key ") + subKey + QStringLiteral(" refused, error ") +
                       QString::number(status));
    return Presence::unknown;
}

// Whether the value names an existing file (a folder does not count).
Presence exeFilePresence(std::intptr_t hive, const QString& subKey, const QString& valueName) {
    // readStringValue overwrites this with the open status, and, once the key opened, with the
    // status of the value read, so a failure of either step is seen here.
    std::int32_t status = platform::kERROR_SUCCESS;
    const QString path = readStringValue(hive, subKey, valueName, &status);
    if (status != platform::kERROR_SUCCESS) {
        if (isMissing(status)) return Presence::absent;
        TdLog::e(kTag, QStringLiteral("registry value ") + subKey + QLatin1Char(' ') + valueName +
                           QStringLiteral(" unreadable, error ") + QString::number(status));
        return Presence::unknown;
    }
    // A value read with success but empty names no file, so it counts as absent without a
    // file-system test.
    if (path.isEmpty()) return Presence::absent;
    // A failed test is kept apart from a missing file: it makes the answer unknown, not absent.
    const FileCheck file = checkFileExists(path);
    if (file.failed()) {
        TdLog::e(kTag, QStringLiteral("cannot test ") + path + QStringLiteral(", error ") +
                           QString::number(file.error));
        return Presence::unknown;
    }
    return file.exists() ? Presence::installed : Presence::absent;
}

// (the user's key, else the machine's) and the user's file value, left to right: a refused
// test leaves the answer unknown only where a working one could have made it "installed".
Presence launcherPresence(const QString& userKey, const QString& machineKey, const QString& fileKey,
                          const QString& fileValue) {
    // Example: user key absent, machine key refused, so keys becomes unknown. The file test then
    // gives absent if it finds no file; any other result, installed included, becomes unknown.
    Presence keys = keyPresence(WindowsAPI::kHKeyCurrentUser, userKey);
    if (keys != Presence::installed) {
        const Presence machine = keyPresence(WindowsAPI::kHKeyLocalMachine, machineKey);
        // An absent machine key does not overwrite the user result, so an unknown user key stays
        // unknown instead of turning into absent.
        if (machine != Presence::absent) keys = machine;
    }
    if (keys == Presence::absent) return Presence::absent;
    const Presence file = exeFilePresence(WindowsAPI::kHKeyCurrentUser, fileKey, fileValue);
    if (file == Presence::absent) return Presence::absent;
    // The file result counts only when a key was found; with an unknown key, even an existing file
    // gives unknown.
    return keys == Presence::installed ? file : Presence::unknown;
}

}  // namespace

// Drops the status, so an empty string comes back both for a missing or unreadable value and for a
// value that is really empty.
QString WindowsAPI::getRegistryKeyValue(std::intptr_t hive, const QString& subKey,
                                        const QString& valueName) {
    std::int32_t status = 0;
    return readStringValue(hive, subKey, valueName, &status);
}

namespace {

QString readStringValue(std::intptr_t hive, const QString& subKey, const QString& valueName,
                        std::int32_t* statusOut) {
    auto& reg = platform::registryApi();
    platform::HKey key = 0;
    const std::int32_t opened =
        reg.regOpenKeyExW(hkey(hive), u16(subKey), 0, platform::kKEY_READ, &key);
    *statusOut = opened;
    if (opened != platform::kERROR_SUCCESS) {
        TdLog::w(kTag, QStringLiteral("Can't open registry key ") + subKey + QLatin1Char(' ') +
                           valueName);
        return {};
    }
    KeyCloser closer(key);
    // Zero-filled, so the text still ends at a NUL when the call writes fewer units than the
    // buffer holds.
    std::vector<char16_t> buffer(kValueBufferUnits, 0);
    std::uint32_t size = kValueBufferBytes;
    std::uint32_t type = platform::kREG_SZ;
    // The value is read through the hive and the full subkey path, not through the opened key;
    // kRRF_RT_REG_SZ limits the read to string values, and size goes in as the buffer's byte
    // count.
    const std::int32_t status =
        reg.regGetValueW(hkey(hive), u16(subKey), u16(valueName), platform::kRRF_RT_REG_SZ, &type,
                         buffer.data(), &size);
    TdLog::d(kTag, QStringLiteral("registry key ") + subKey + QLatin1Char(' ') + valueName +
                       QStringLiteral(" status=") + QString::number(status));
    *statusOut = status;
    if (status != platform::kERROR_SUCCESS) return {};
    // Reads up to the first NUL, at most the buffer's 512 units.
    return textUpToNul(buffer.data(), buffer.size());
}

}  // namespace

// Folds unknown into false, so a refused key and an absent key look the same to callers.
bool WindowsAPI::_isRegKeyExist(std::intptr_t hive, const QString& subKey) {
    return keyPresence(hive, subKey) == Presence::installed;
}

// Same folding as _isRegKeyExist: an untestable file reads as false.
bool WindowsAPI::_isExeFileExist(std::intptr_t hive, const QString& subKey,
                                 const QString& valueName) {
    return exeFilePresence(hive, subKey, valueName) == Presence::installed;
}

// One user-hive key serves both as the launcher key and as the place of the SteamExe value; the
// machine fallback is the WOW6432Node view.
WindowsAPI::Presence WindowsAPI::steamPresence() {
    const QString userKey = QStringLiteral("SOFTWARE\\Valve\\Steam");
    return launcherPresence(userKey, QStringLiteral("SOFTWARE\\WOW6432Node\\Valve\\Steam"), userKey,
                            QStringLiteral("SteamExe"));
}

// Unlike Steam, the file value is read from a different key (EOS) than the launcher key.
WindowsAPI::Presence WindowsAPI::epicPresence() {
    return launcherPresence(QStringLiteral("SOFTWARE\\Epic Games\\EpicGamesLauncher"),
                            QStringLiteral("SOFTWARE\\WOW6432Node\\Epic Games\\EpicGamesLauncher"),
                            QStringLiteral("SOFTWARE\\Epic Games\\EOS"),
                            QStringLiteral("ModSdkCommand"));
}

// Checks only the App Paths key under the current user, with no machine fallback and no file test.
WindowsAPI::Presence WindowsAPI::plorixPresence() {
    return keyPresence(
        kHKeyCurrentUser,
        QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Plorix.exe"));
}

// An unknown presence counts as not installed in all three of these.
bool WindowsAPI::isSteamInstalled() { return steamPresence() == Presence::installed; }

bool WindowsAPI::isEpicInstalled() { return epicPresence() == Presence::installed; }

bool WindowsAPI::isPlorixInstalled() { return plorixPresence() == Presence::installed; }

namespace {

// A value of the BIOS key, logged as "<label> : <text>"; "" after an error line when it
// cannot be read.
QString biosValue(const QString& name, const QString& label) {
    // An exception from the read or the log line is logged and turned into an empty result; a
    // failed registry status already gives an empty text without one.
    try {
        const QString text =
            WindowsAPI::getRegistryKeyValue(WindowsAPI::kHKeyLocalMachine, kBiosKey, name);
        TdLog::d(kTag, label + QStringLiteral(" : ") + text);
        return text;
    } catch (const std::exception& e) {
        TdLog::e(kTag, QString::fromUtf8(e.what()));
    } catch (...) {
        TdLog::e(kTag, QStringLiteral("unknown error"));
    }
    return {};
}

}  // namespace

QString WindowsAPI::getProductName() {
    return biosValue(QStringLiteral("SystemProductName"), QStringLiteral("getProductName"));
}

QString WindowsAPI::getManufacture() {
    return biosValue(QStringLiteral("SystemManufacturer"), QStringLiteral("getManufacture"));
}

// Reads the name of processor 0 only, taken as the machine's CPU model.
QString WindowsAPI::getCpuModel() {
    try {
        return getRegistryKeyValue(
            kHKeyLocalMachine, QStringLiteral("HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0"),
            QStringLiteral("ProcessorNameString"));
    } catch (const std::exception& e) {
        TdLog::e(kTag, QStringLiteral("getCpuModel error: ") + QString::fromUtf8(e.what()));
    } catch (...) {
        TdLog::e(kTag, QStringLiteral("getCpuModel error: unknown error"));
    }
    return {};
}

// Returns the opened key as an integer handle for regQueryValue and enumSubKey, or -1 when it
// cannot be opened; nothing in this file closes it.
std::intptr_t WindowsAPI::getRegistryKeyHandle(std::intptr_t hive, const QString& path) {
    platform::HKey key = 0;
    if (platform::registryApi().regOpenKeyExW(hkey(hive), u16(path), 0, platform::kKEY_READ,
                                              &key) != platform::kERROR_SUCCESS) {
        TdLog::w(kTag, QStringLiteral("Can't open registry key ") + path);
        return -1;
    }
    return static_cast<std::intptr_t>(key);
}

// Unlike readStringValue, this reads through a key that is already open and does not limit the
// value's type.
QString WindowsAPI::regQueryValue(std::intptr_t key, const QString& valueName) {
    std::vector<char16_t> buffer(kValueBufferUnits, 0);
    std::uint32_t size = kValueBufferBytes;
    std::uint32_t type = platform::kREG_SZ;
    const std::int32_t status = platform::registryApi().regQueryValueExW(
        hkey(key), u16(valueName), nullptr, &type, reinterpret_cast<std::uint8_t*>(buffer.data()),
        &size);
    // Whatever the status: a value that fills the buffer without a NUL ends at its end.
    const QString text = textUpToNul(buffer.data(), buffer.size());
    TdLog::d(kTag, QStringLiteral("regQueryValueEx ret = ") + QString::number(status) +
                       QStringLiteral(" key: ") + valueName + QStringLiteral("  value=") + text);
    return text;
}

// Returns the subkey at `index`, opened, as a handle, or a negative code: -4 when its name was
// read but it would not open, -3 when the name did not fit, -2 at the end of the enumeration, -1
// for any other error.
std::intptr_t WindowsAPI::enumSubKey(std::intptr_t key, int index) {
    auto& reg = platform::registryApi();
    // The name buffer holds kMAX_PATH characters, and the same count is passed as its length.
    std::vector<char16_t> name(platform::kMAX_PATH, 0);
    const std::int32_t status = reg.regEnumKeyW(hkey(key), static_cast<std::uint32_t>(index),
                                                name.data(), platform::kMAX_PATH);
    if (status == platform::kERROR_SUCCESS) {
        platform::HKey sub = 0;
        const std::int32_t opened = reg.regOpenKeyW(hkey(key), name.data(), &sub);
        if (opened == platform::kERROR_SUCCESS) {
            TdLog::v(kTag, QStringLiteral("RegOpenKey ret: ") + QString::number(opened) +
                               QStringLiteral(" subkey=") +
                               QString::number(static_cast<qint64>(sub)));
            return static_cast<std::intptr_t>(sub);
        }
        TdLog::w(kTag, QStringLiteral("RegOpenKey ") + textUpToNul(name.data(), name.size()) +
                           QStringLiteral(" error"));
        return -4;
    }
    if (status == platform::kERROR_MORE_DATA) {
        TdLog::w(kTag, QStringLiteral("An item required more than 1024 bytes."));
        return -3;
    }
    // Callers enumerate by raising `index` from 0 until this -2 comes back.
    if (status == platform::kERROR_NO_MORE_ITEMS) return -2;
    return -1;
}

}  // namespace tavrel
