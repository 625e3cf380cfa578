#include "ui/page/placeholder_view.h"

#include <QLabel>
#include <QVBoxLayout>

#include "ui/theme/brand_theme.h"
#include "utils/log/xlog.h"

namespace tavrel {

QWidget* makePlaceholderView(QWidget* parent, const QString& title, const QString& text,
                             const QString& objectName) {
    auto* view = new QWidget(parent);
    view->setObjectName(objectName);
    view->setAutoFillBackground(true);
    QPalette pal = view->palette();
    pal.setColor(QPalette::Window, QColor(0x14, 0x16, 0x1C));
    view->setPalette(pal);

    const auto* theme = BrandThemeManager::getInstance().current();
    const QColor primary = theme ? theme->primaryColor() : QColor(Qt::white);

    auto* layout = new QVBoxLayout(view);
    auto* titleLabel = new QLabel(title, view);
    titleLabel->setObjectName(QStringLiteral("title"));
    titleLabel->setStyleSheet(QStringLiteral("color: white; font-size: 22px; font-weight: 600;"));
    auto* textLabel = new QLabel(text, view);
    textLabel->setObjectName(QStringLiteral("text"));
    textLabel->setStyleSheet(QStringLiteral("color: %1; font-size: 16px;").arg(primary.name()));
    layout->addWidget(titleLabel);
    layout->addWidget(textLabel);
    layout->addStretch();
    TdLog::d(QStringLiteral("PlaceholderView"), objectName + QStringLiteral(" shows ") + text);
    return view;
}

}  // namespace tavrel
