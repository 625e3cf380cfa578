#pragma once

// The video layer's own control themes: a scope per bar kind (mobile, desktop and the
// cupertino one nothing here reads), each with a normal and a full-screen record, the
// injector that wraps a subtree in all three, and the lookups the stock buttons use.
#include <QColor>
#include <QWidget>
#include <optional>

namespace tavrel::kestrune {

// Lays `child` out over the whole of `host`.
void fillWith(QWidget* host, QWidget* child);

struct VideoControlsTextStyle {
    QColor color = Qt::white;
    double size = 12;
    double lineHeight = 1.0;
    bool operator==(const VideoControlsTextStyle&) const = default;
};

struct MaterialVideoControlsThemeData {
    double buttonSize = 24;
    QColor buttonColor = Qt::white;
    double playAndPauseSize = 48;
    VideoControlsTextStyle positionText;
    bool operator==(const MaterialVideoControlsThemeData&) const = default;
    // The layer's default bars: 48 normal, 56 in full screen.
    static MaterialVideoControlsThemeData defaultNormal();
    static MaterialVideoControlsThemeData defaultFullscreen();
};

struct MaterialDesktopVideoControlsThemeData {
    double buttonSize = 28;
    QColor buttonColor = Qt::white;
    double playAndPauseSize = 28;
    VideoControlsTextStyle positionText;
    std::optional<double> volumeIconSize = 22.4;  // 0.8 of the button size
    bool operator==(const MaterialDesktopVideoControlsThemeData&) const = default;
    static MaterialDesktopVideoControlsThemeData defaults();
};

// Holds no value that anything here reads.
struct CupertinoVideoControlsThemeData {
    bool operator==(const CupertinoVideoControlsThemeData&) const = default;
    static CupertinoVideoControlsThemeData defaults() { return {}; }
};

// A scope over its one child (laid out to fill it). Each `setData` (the same records
// included) rebuilds every widget that looked the scope up.
class VideoControlsThemeScope : public QWidget {
    Q_OBJECT
public:
    explicit VideoControlsThemeScope(QWidget* child, QWidget* parent = nullptr);
    QWidget* child() const { return _child; }

    // Registers `dependent` for rebuilds (once).
    void addDependent(QWidget* dependent);

signals:
    void rebuilt();

private:
    QWidget* _child;
};

template <class Data>
class VideoControlsThemeOf : public VideoControlsThemeScope {
public:
    VideoControlsThemeOf(Data normal, Data fullscreen, QWidget* child, QWidget* parent = nullptr)
        : VideoControlsThemeScope(child, parent),
          _normal(std::move(normal)),
          _fullscreen(std::move(fullscreen)) {}

    const Data& normal() const { return _normal; }
    const Data& fullscreen() const { return _fullscreen; }
    void setData(Data normal, Data fullscreen) {
        _normal = std::move(normal);
        _fullscreen = std::move(fullscreen);
        emit rebuilt();
    }

protected:
    // The nearest scope of the derived kind at or above `context`, or null; `dependent` (the
    // context when null) is rebuilt with it.
    template <class Scope>
    static Scope* lookUp(QWidget* context, QWidget* dependent) {
        for (QWidget* w = context; w; w = w->parentWidget())
            if (auto* s = dynamic_cast<Scope*>(w)) {
                s->addDependent(dependent ? dependent : context);
                return s;
            }
        return nullptr;
    }

private:
    Data _normal, _fullscreen;
};

class MaterialVideoControlsTheme final
    : public VideoControlsThemeOf<MaterialVideoControlsThemeData> {
public:
    using VideoControlsThemeOf::VideoControlsThemeOf;
    static MaterialVideoControlsTheme* maybeOf(QWidget* context, QWidget* dependent = nullptr) {
        return lookUp<MaterialVideoControlsTheme>(context, dependent);
    }
};

class MaterialDesktopVideoControlsTheme final
    : public VideoControlsThemeOf<MaterialDesktopVideoControlsThemeData> {
public:
    using VideoControlsThemeOf::VideoControlsThemeOf;
    static MaterialDesktopVideoControlsTheme* maybeOf(QWidget* context,
                                                      QWidget* dependent = nullptr) {
        return lookUp<MaterialDesktopVideoControlsTheme>(context, dependent);
    }
};

class CupertinoVideoControlsTheme final
    : public VideoControlsThemeOf<CupertinoVideoControlsThemeData> {
public:
    using VideoControlsThemeOf::VideoControlsThemeOf;
    static CupertinoVideoControlsTheme* maybeOf(QWidget* context, QWidget* dependent = nullptr) {
        return lookUp<CupertinoVideoControlsTheme>(context, dependent);
    }
};

// Wraps `child` in the three scopes, each with the layer's default records: the desktop one
// outermost, the cupertino one next to the child. `context` (the view that opened full
// screen) is where the scopes are looked up from; the injector itself when null.
class VideoControlsThemeDataInjector : public QWidget {
    Q_OBJECT
public:
    explicit VideoControlsThemeDataInjector(QWidget* child, QWidget* context = nullptr,
                                            QWidget* parent = nullptr);
    MaterialDesktopVideoControlsTheme* outermost() const { return _outermost; }

private:
    MaterialDesktopVideoControlsTheme* _outermost = nullptr;
};

// What a stock mobile button reads: the full-screen record of the nearest mobile scope
// below a full-screen route, its normal one elsewhere, the default without a scope. The
// desktop buttons always read the normal record. `widget` is rebuilt with the scope.
MaterialVideoControlsThemeData mobileThemeOf(QWidget* widget);
MaterialDesktopVideoControlsThemeData desktopThemeOf(QWidget* widget);

}  // namespace tavrel::kestrune
