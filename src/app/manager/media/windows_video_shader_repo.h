#pragma once

#include <QString>
#include <map>
#include <optional>

#include "manager/base_async_mgr.h"

namespace tavrel {

enum class WindowsVideoType { common, vr };
// "WindowsVideoType." and the value's name.
QString toString(WindowsVideoType type);

// The fragment shader sources the video output applies to every frame, loaded from the
// app's assets at start-up and never changed afterwards.
class WindowsVideoShaderRepo : public BaseAsyncMgr {
public:
    static WindowsVideoShaderRepo& getInstance();
    QString className() const override { return QStringLiteral("WindowsVideoShaderRepo"); }

    // The source stored under `common`; nullopt until loaded (or when it could not be).
    std::optional<QString> getShaderContent() const;

protected:
    QCoro::Task<> initInternal() override;

private:
    std::map<WindowsVideoType, QString> _shaders;
};

}  // namespace tavrel
