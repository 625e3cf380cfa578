/*
 * Builds the video layer's theme scopes and reads them back. The injector nests a cupertino, a
 * mobile and a desktop scope around a child, and registers itself for rebuilds with any scope of
 * each kind already above its context. The two theme lookups walk up from a widget to the nearest
 * scope of their kind, register that widget for that scope's rebuilds, and fall back to the
 * layer's defaults when there is none.
 */
#include "ui/widget/video/stock_video_controls_theme.h"

#include <QVBoxLayout>

#include "kestrune/fullscreen.h"

namespace tavrel::kestrune {

// A box with no margins or spacing and a single item, so the child covers the whole host; a null
// child leaves the host with an empty layout.
void fillWith(QWidget* host, QWidget* child) {
    auto* layout = new QVBoxLayout(host);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (child) layout->addWidget(child);
}

MaterialVideoControlsThemeData MaterialVideoControlsThemeData::defaultNormal() { return {}; }

// Only the play/pause size differs from the normal record: 56 instead of 48.
MaterialVideoControlsThemeData MaterialVideoControlsThemeData::defaultFullscreen() {
    MaterialVideoControlsThemeData d;
    d.playAndPauseSize = 56;
    return d;
}

MaterialDesktopVideoControlsThemeData MaterialDesktopVideoControlsThemeData::defaults() {
    return {};
}

VideoControlsThemeScope::VideoControlsThemeScope(QWidget* child, QWidget* parent)
    : QWidget(parent), _child(child) {
    fillWith(this, child);
}

void VideoControlsThemeScope::addDependent(QWidget* dependent) {
    if (!dependent) return;
    // UniqueConnection stops repeated lookups by one dependent from adding duplicate connections,
    // so each rebuild gives that dependent one relayout and one repaint.
    connect(this, &VideoControlsThemeScope::rebuilt, dependent, &QWidget::updateGeometry,
            Qt::UniqueConnection);
    connect(this, &VideoControlsThemeScope::rebuilt, dependent, qOverload<>(&QWidget::update),
            Qt::UniqueConnection);
}

VideoControlsThemeDataInjector::VideoControlsThemeDataInjector(QWidget* child, QWidget* context,
                                                               QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("VideoControlsThemeDataInjector"));
    // Applied in list order, each step wrapping what the one before made: the cupertino scope
    // next to the child, the desktop one outermost. What each step looks up is the scope it
    // would inherit; every scope here carries the defaults all the same.
    QWidget* from = context ? context : this;
    // The result is unused; the call registers the injector with any cupertino scope at or above
    // `from`.
    CupertinoVideoControlsTheme::maybeOf(from, this);
    QWidget* tree =
        new CupertinoVideoControlsTheme(CupertinoVideoControlsThemeData::defaults(),
                                        CupertinoVideoControlsThemeData::defaults(), child);
    MaterialVideoControlsTheme::maybeOf(from, this);
    tree =
        new MaterialVideoControlsTheme(MaterialVideoControlsThemeData::defaultNormal(),
                                       MaterialVideoControlsThemeData::defaultFullscreen(), tree);
    MaterialDesktopVideoControlsTheme::maybeOf(from, this);
    _outermost = new MaterialDesktopVideoControlsTheme(
        MaterialDesktopVideoControlsThemeData::defaults(),
        MaterialDesktopVideoControlsThemeData::defaults(), tree);
    fillWith(this, _outermost);
}

MaterialVideoControlsThemeData mobileThemeOf(QWidget* widget) {
    // The full-screen flag picks the record both from a found scope and from the defaults, so a
    // widget with no scope still gets 56 in full screen.
    const bool fullscreen = isFullscreen(widget);
    if (auto* scope = MaterialVideoControlsTheme::maybeOf(widget))
        return fullscreen ? scope->fullscreen() : scope->normal();
    return fullscreen ? MaterialVideoControlsThemeData::defaultFullscreen()
                      : MaterialVideoControlsThemeData::defaultNormal();
}

MaterialDesktopVideoControlsThemeData desktopThemeOf(QWidget* widget) {
    if (auto* scope = MaterialDesktopVideoControlsTheme::maybeOf(widget)) return scope->normal();
    return MaterialDesktopVideoControlsThemeData::defaults();
}

}  // namespace tavrel::kestrune
