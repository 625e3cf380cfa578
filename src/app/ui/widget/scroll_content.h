#pragma once

#include <QBrush>
#include <QWidget>
#include <optional>

namespace tavrel {

// The widget a scroll area scrolls (set with QScrollArea::setWidget). Qt scrolls a viewport
// by copying its pixels only when the content is opaque; a translucent content (the page's
// background shows through) is painted whole at every step, and so is the engine's page. This
// content is opaque while what lies under it is one plain colour, the window's background
// with nothing between that paints: it paints that colour itself into the window, so the
// window shows the pixels Qt painted there before, and a scroll paints only the strip that
// comes in. Into anything else (the engine's page, a grab) it paints no background, as Qt
// does not paint the window's there either. Under anything else (a widget that paints under
// the list, a pattern or an image, a graphics effect, a style sheet) it stays translucent.
//
// What lies between is read from the ancestors' attributes: a widget that paints under a
// scrolled list must say so by being opaque (Qt::WA_OpaquePaintEvent, or an opaque automatic
// background); one that paints translucent pixels there without saying so is not seen.
class ScrollContent : public QWidget {
public:
    explicit ScrollContent(QWidget* parent = nullptr);

    // The window's background when it is what lies under this widget, else nothing.
    std::optional<QBrush> plainBackdrop() const;

protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    // Opaque exactly while the backdrop is plain; true when that changed.
    bool follow();
};

}  // namespace tavrel
