#pragma once

#include <QLineEdit>
#include <functional>

#include "ui/widget/text_source.h"
#include "ui/widget/units.h"

namespace tavrel {

class SvgIcon;

// The search field of the game and video lists: a 48-unit box (white at 10 %, radius 6)
// with the search icon and a one-line field. Every change is logged and handed to
// onChanged with the whole text; the pages filter.
class TavrelSearchBar : public QWidget {
    Q_OBJECT
public:
    TavrelSearchBar(std::function<void(const QString&)> onChanged, TextSource::Provider hintText,
                    QWidget* parent = nullptr);

    QLineEdit* field() const { return _field; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    void applyMetrics();
    std::function<void(const QString&)> _onChanged;
    TextSource* _hint;
    QLineEdit* _field;
    SvgIcon* _icon;
    UnitsBinding* _units;
};

}  // namespace tavrel
