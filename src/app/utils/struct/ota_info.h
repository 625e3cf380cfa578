#pragma once

// The updatable modules and a module's version record: shared by the update manager and
// the module installers of WindowsAPI.

#include <QString>
#include <cstdint>
#include <optional>

namespace tavrel {

// The updatable modules; the values are their wire codes (10 is not used).
enum class ModuleType : int {
    unknown = 0,
    launcher = 1,
    settings = 2,
    component3d = 3,
    bios = 4,
    handFirmwareLeft = 5,
    handFirmwareRight = 6,
    handFirmwareReceiver = 7,
    gpuDriver = 8,
    modLauncher = 9,
    tavrel = 11,
    tavrelLite = 12,
    ombrelDepth3d = 13,
    sv3dApp = 14,
    launcherDemo = 101,
};

// The value's name ("tavrelLite"); "" for a value outside the enum.
inline QString moduleTypeName(ModuleType type) {
    switch (type) {
    case ModuleType::unknown:
        return QStringLiteral("unknown");
    case ModuleType::launcher:
        return QStringLiteral("launcher");
    case ModuleType::settings:
        return QStringLiteral("settings");
    case ModuleType::component3d:
        return QStringLiteral("component3d");
    case ModuleType::bios:
        return QStringLiteral("bios");
    case ModuleType::handFirmwareLeft:
        return QStringLiteral("handFirmwareLeft");
    case ModuleType::handFirmwareRight:
        return QStringLiteral("handFirmwareRight");
    case ModuleType::handFirmwareReceiver:
        return QStringLiteral("handFirmwareReceiver");
    case ModuleType::gpuDriver:
        return QStringLiteral("gpuDriver");
    case ModuleType::modLauncher:
        return QStringLiteral("modLauncher");
    case ModuleType::tavrel:
        return QStringLiteral("tavrel");
    case ModuleType::tavrelLite:
        return QStringLiteral("tavrelLite");
    case ModuleType::ombrelDepth3d:
        return QStringLiteral("ombrelDepth3d");
    case ModuleType::sv3dApp:
        return QStringLiteral("sv3dApp");
    case ModuleType::launcherDemo:
        return QStringLiteral("launcherDemo");
    }
    return {};
}

// The printed form: "ModuleType." and the value's name.
inline QString moduleTypePrinted(ModuleType type) {
    return QStringLiteral("ModuleType.") + moduleTypeName(type);
}

// One version record of a module as the backend returns it, members in wire order. The type
// is absent when the backend sent a code outside the table. Build it with designated
// initialisers: a positional list would shift silently when members are added.
struct OTAInfo {
    std::optional<ModuleType> moduleType{};
    QString version{};
    QString url{};
    QString md5{};
    std::int64_t size = 0;
    bool isForce = false;
    QString fileName{};
};

}  // namespace tavrel
