/*
 * Builds a panel under parent that paints its own fixed background colour. It stacks a large title
 * label over a primary-coloured text label, both fed by providers, and logs the text label's text
 * once when built.
 */
#include "ui/page/placeholder_view.h"

#include <QVBoxLayout>

#include "ui/theme/brand_theme.h"
#include "ui/theme/font.h"
#include "ui/widget/x_label.h"
#include "utils/log/xlog.h"

namespace tavrel {

QWidget* makePlaceholderView(QWidget* parent, std::function<QString()> title,
                             std::function<QString()> text, const QString& objectName) {
    auto* view = new QWidget(parent);
    view->setObjectName(objectName);
    // Without auto-fill, the Window colour set just below would not be painted behind the labels.
    view->setAutoFillBackground(true);
    QPalette pal = view->palette();
    pal.setColor(QPalette::Window, QColor(0x14, 0x16, 0x1C));
    view->setPalette(pal);

    auto* layout = new QVBoxLayout(view);
    auto* titleLabel = new XLabel(XFonts::t40(), view);
    titleLabel->setObjectName(QStringLiteral("title"));
    titleLabel->setTextProvider(std::move(title));
    auto* textLabel = new XLabel(XFonts::t28().withColor(XColors::primary()), view);
    textLabel->setObjectName(QStringLiteral("text"));
    textLabel->setTextProvider(std::move(text));
    layout->addWidget(titleLabel);
    layout->addWidget(textLabel);
    // The stretch takes the spare height, so both lines sit at the top of the panel.
    layout->addStretch();
    TdLog::d(QStringLiteral("PlaceholderView"),
             objectName + QStringLiteral(" shows ") + textLabel->text());
    return view;
}

}  // namespace tavrel
