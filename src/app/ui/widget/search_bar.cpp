/*
 * Builds the lists' search box: a horizontal row holding an icon and a frameless line edit, with
 * the translucent rounded box painted behind them by the widget itself. The line edit gets a proxy
 * style of its own that removes its panel and frame and sets its colours when polished. The
 * placeholder follows a TextSource, so it re-texts when the messages reload. Each edit of the text
 * is logged and passed whole to the callback. A UnitsBinding reruns applyMetrics whenever the
 * units change, which resizes the box, the margins and the font.
 */
#include "ui/widget/search_bar.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>

#include "ui/theme/font.h"
#include "ui/widget/svg_icon.h"
#include "utils/log/xlog.h"

namespace tavrel {

namespace {
// The field's look: no frame and no fill (also on hover), the cursor 2 px wide in the
// field's text colour, which the palette sets to the cursor colour (white at 60 %).
class SearchFieldStyle : public QProxyStyle {
public:
    SearchFieldStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}
    void drawPrimitive(PrimitiveElement pe, const QStyleOption* opt, QPainter* p,
                       const QWidget* w) const override {
        // Skipping both primitives leaves the field's rectangle unpainted, so the rounded box
        // painted by the search bar shows through in every state, hover included.
        if (pe == PE_PanelLineEdit || pe == PE_FrameLineEdit) return;
        QProxyStyle::drawPrimitive(pe, opt, p, w);
    }
    int pixelMetric(PixelMetric m, const QStyleOption* opt, const QWidget* w) const override {
        if (m == PM_TextCursorWidth) return 2;
        return QProxyStyle::pixelMetric(m, opt, w);
    }
    // Polish runs when the style is set on the field, so these colours override the palette it
    // would otherwise inherit; Base is transparent so no fill is drawn behind the text.
    void polish(QWidget* w) override {
        QProxyStyle::polish(w);
        QPalette pal = w->palette();
        pal.setColor(QPalette::Text, QColor::fromRgba(XTheme::kWhite60));
        pal.setColor(QPalette::Base, Qt::transparent);
        pal.setColor(QPalette::PlaceholderText, QColor::fromRgba(XTheme::kWhite60));
        w->setPalette(pal);
    }
};
}  // namespace

TavrelSearchBar::TavrelSearchBar(std::function<void(const QString&)> onChanged,
                                 TextSource::Provider hintText, QWidget* parent)
    : QWidget(parent), _onChanged(std::move(onChanged)) {
    auto* row = new QHBoxLayout(this);
    row->setSpacing(0);
    _icon = new SvgIcon(QStringLiteral("images/ic_search.svg"), QSizeF(24, 24),
                        SvgIcon::Colouring::asIs, this);
    row->addWidget(_icon);
    _field = new QLineEdit(this);
    // QWidget::setStyle does not take ownership of the style, so parenting it to the field deletes
    // it together with the field.
    auto* style = new SearchFieldStyle();
    style->setParent(_field);
    _field->setStyle(style);
    _field->setFrame(false);
    _field->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
    row->addWidget(_field, 1);
    _hint = new TextSource(this);
    // Connected before the provider is set, so the first read of the provider already reaches the
    // placeholder.
    connect(_hint, &TextSource::textChanged, this,
            [this] { _field->setPlaceholderText(_hint->text()); });
    if (hintText) _hint->setProvider(std::move(hintText));
    // Needed as well: with no provider, or a provider whose first text equals the empty start
    // text, no textChanged is emitted.
    _field->setPlaceholderText(_hint->text());
    connect(_field, &QLineEdit::textChanged, this, [this](const QString& text) {
        TdLog::d(QStringLiteral("SearchBar"), QStringLiteral("onChanged ") + text);
        if (_onChanged) _onChanged(text);
    });
    // _units must exist before applyMetrics runs, since every size below is read through it.
    _units = new UnitsBinding(this, [this] { applyMetrics(); });
    applyMetrics();
}

void TavrelSearchBar::applyMetrics() {
    const int h = int(std::round(_units->px(48)));
    setFixedHeight(h);
    // The field has no top margin and 8 units below. With AlignBottom, its text rests on that
    // bottom margin rather than in the middle of the box.
    layout()->setContentsMargins(int(std::round(_units->px(12))), 0,
                                 int(std::round(_units->px(12))), int(std::round(_units->px(8))));
    layout()->setSpacing(int(std::round(_units->px(12))));
    // Text and hint share size and weight (20 units, 400), both white at 60 %.
    _field->setFont(XTheme::fontSubInfo().font(_units->units()));
    // The field fills the box minus the bottom margin: if 48 units come to 48 px and 8 units to 8
    // px, it is 40 px high.
    _field->setFixedHeight(h - int(std::round(_units->px(8))));
    update();
}

QSize TavrelSearchBar::sizeHint() const {
    return QSize(int(std::round(_units->px(400))), int(std::round(_units->px(48))));
}

void TavrelSearchBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The box is painted with no outline; the 6-unit corner radius scales with the units.
    path.addRoundedRect(QRectF(rect()), _units->px(6), _units->px(6));
    p.fillPath(path, QColor::fromRgba(0x1AFFFFFF));
}

}  // namespace tavrel
