/*
 * Builds a page under parent whose only content is one centred label in the sub-title font. The
 * label takes its text from the given provider.
 */
#include "ui/page/notice_page.h"

#include <QVBoxLayout>

#include "ui/theme/font.h"
#include "ui/widget/x_label.h"

namespace tavrel {

QWidget* makeNoticePage(std::function<QString()> text, const QString& objectName, QWidget* parent) {
    auto* page = new QWidget(parent);
    page->setObjectName(objectName);
    auto* layout = new QVBoxLayout(page);
    auto* label = new XLabel(XTheme::fontSubTitle(), page);
    label->setObjectName(QStringLiteral("notice"));
    label->setAlignment(Qt::AlignCenter);
    label->setTextProvider(std::move(text));
    layout->addWidget(label, 1, Qt::AlignCenter);
    return page;
}

}  // namespace tavrel
