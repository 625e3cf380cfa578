/*
 * Builds one tap target per entry, a gesture detector around a centred label, and stacks them in a
 * column sized from the current units. Each time the units binding fires, the sizes are computed
 * again. A tap closes the menu, then reports the entry's value. Painting draws the panel's fill
 * and border and outlines each marked entry.
 */
#include "ui/widget/popup_menu.h"

#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "ui/theme/brand_theme.h"
#include "ui/theme/font.h"
#include "ui/widget/mouse_gesture_detector.h"
#include "ui/widget/units.h"
#include "ui/widget/x_label.h"

namespace tavrel {

namespace {

constexpr QRgb kMenuFill = 0xFF26262A;
constexpr QRgb kMenuBorder = 0x40FFFFFF;

// Rounds a unit measure to whole pixels so margins and fixed sizes land on the pixel grid.
int upx(const UnitsBinding& u, double units) { return int(std::round(u.px(units))); }

}  // namespace

PopupMenu::PopupMenu(Options options, QWidget* context)
    : QWidget(context, Qt::Popup | Qt::FramelessWindowHint), _options(std::move(options)) {
    setObjectName(QStringLiteral("PopupMenu"));
    // Closing deletes the menu, which is why the tap handlers hold it through a QPointer.
    setAttribute(Qt::WA_DeleteOnClose);
    // The press that closes the menu outside goes no further: a press on the button that
    // opened it closes it without opening it again.
    setAttribute(Qt::WA_NoMouseReplay);
    auto* column = new QVBoxLayout(this);
    column->setSpacing(0);
    for (const Entry& e : _options.entries) {
        auto* item = new MouseGestureDetector(this);
        item->setObjectName(QStringLiteral("PopupEntry:") + e.value);
        item->setShowHoverBackground(_options.hoverBackground);
        auto* label = new XLabel(e.text, XFonts::t18(0xFFFFFFFF));
        label->setAlignment(Qt::AlignCenter);
        item->setChild(label);
        QPointer<PopupMenu> self(this);
        const QString value = e.value;
        item->setOnTap([self, value] {
            if (!self) return;
            // The callback is copied out before close(), so reporting the value does not read the
            // menu after it has closed.
            const auto onSelected = self->_options.onSelected;
            self->close();
            if (onSelected) onSelected(value);
        });
        column->addWidget(item, 0, Qt::AlignHCenter);
        // Entries are keyed by value: with a duplicate value only the last widget is kept here, so
        // only it is found by entry() and sized by applyMetrics.
        _entries[e.value] = item;
    }
    _units = new UnitsBinding(this, [this] { applyMetrics(); });
    applyMetrics();
}

void PopupMenu::applyMetrics() {
    const UnitsBinding& u = *_units;
    const int pad = upx(u, 10);
    layout()->setContentsMargins(pad, pad, pad, pad);
    // Sizes are the least the entries and the panel take: a longer text (another language,
    // another font) widens them instead of being cut.
    int widest = 0;
    for (auto& [value, item] : _entries) {
        auto* label = static_cast<XLabel*>(item->child());
        label->setContentsMargins(upx(u, 16), 0, upx(u, 16), 0);
        const int least = upx(u, std::max(_options.entryWidth, _options.entryMinWidth));
        // For example, entryWidth 0 and entryMinWidth 50 at two pixels a unit give a least width
        // of 100 px; a label hinting 130 px makes widest 130, and every entry takes it.
        widest = std::max({widest, least, label->sizeHint().width()});
        item->setFixedHeight(upx(u, _options.entryHeight));
    }
    for (auto& [value, item] : _entries) item->setFixedWidth(widest);
    // At least panelWidth, else the widest entry plus the 10-unit padding on both sides.
    setFixedWidth(std::max(upx(u, _options.panelWidth), widest + 2 * pad));
    adjustSize();
}

MouseGestureDetector* PopupMenu::entry(const QString& value) const {
    const auto it = _entries.find(value);
    return it == _entries.end() ? nullptr : it->second;
}

void PopupMenu::popupAt(QPoint global) {
    // Sized before it is moved and shown, so it appears at its final size.
    adjustSize();
    move(global);
    show();
}

void PopupMenu::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgba(kMenuFill));
    p.setPen(QPen(QColor::fromRgba(kMenuBorder), 1));
    p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    const double w = _units->px(2);
    const QColor accent = QColor::fromRgba(XColors::primaryVariant());
    QColor fill = accent;
    fill.setAlphaF(0.2);
    for (const Entry& e : _options.entries) {
        if (!e.marked) continue;
        const QWidget* item = entry(e.value);
        if (!item) continue;
        // Inset by half the pen width so the 2-unit stroke lies wholly inside the entry.
        const QRectF r = QRectF(item->geometry()).adjusted(w / 2, w / 2, -w / 2, -w / 2);
        p.fillRect(r, fill);
        p.setPen(QPen(accent, w));
        p.drawRect(r);
    }
}

}  // namespace tavrel
