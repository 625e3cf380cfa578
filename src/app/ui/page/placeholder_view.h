#pragma once

#include <QString>
#include <QWidget>
#include <functional>

namespace tavrel {

// A dark panel with a title line and a text line in the brand's primary colour; both texts
// are read again after each load of the messages.
QWidget* makePlaceholderView(QWidget* parent, std::function<QString()> title,
                             std::function<QString()> text, const QString& objectName);

}  // namespace tavrel
