#pragma once

#include <QString>
#include <QWidget>

namespace tavrel {

// A dark panel with a title line and a text line in the brand's primary colour.
QWidget* makePlaceholderView(QWidget* parent, const QString& title, const QString& text,
                             const QString& objectName);

}  // namespace tavrel
