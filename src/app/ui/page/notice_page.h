#pragma once

#include <QString>
#include <QWidget>
#include <functional>

namespace tavrel {

// A page showing one centred text in the sub-title style (read again after each load of
// the messages when it is a provider).
QWidget* makeNoticePage(std::function<QString()> text, const QString& objectName, QWidget* parent);

}  // namespace tavrel
