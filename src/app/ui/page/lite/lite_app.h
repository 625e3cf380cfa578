#pragma once

#include <QWidget>

namespace tavrel {

// The Lite edition's application root until its main page is built: the product name and
// the game list's title in the current language.
class LiteApp : public QWidget {
public:
    explicit LiteApp(QWidget* parent = nullptr);
};

}  // namespace tavrel
