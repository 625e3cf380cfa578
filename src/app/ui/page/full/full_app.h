#pragma once

#include <QPointer>

#include "ui/widget/units.h"

namespace tavrel {

// The full edition's root around the router's shell: 1 unit is always 0.6 logical pixels.
class FullApp : public UnitsScope {
    Q_OBJECT
public:
    static constexpr double kFactor = 0.6;

    explicit FullApp(QWidget* parent = nullptr);

    // The shell showing the current branch (reparented into the root).
    void setShell(QWidget* shell);
    QWidget* shell() const { return _shell; }

private:
    QPointer<QWidget> _shell;
};

}  // namespace tavrel
