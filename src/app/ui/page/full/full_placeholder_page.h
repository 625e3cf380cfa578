#pragma once

#include <QWidget>

namespace tavrel {

// The full edition's game section until its pages are built: the product name and the
// section's title in the current language.
class FullPlaceholderPage : public QWidget {
public:
    explicit FullPlaceholderPage(QWidget* parent = nullptr);
};

}  // namespace tavrel
