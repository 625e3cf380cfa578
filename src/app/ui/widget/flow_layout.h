#pragma once

#include <QLayout>
#include <QList>

namespace tavrel {

// Lays its items out in rows from the left, starting a new row when the next item would not
// fit the width. Hidden widgets take no space. Spacings in pixels.
class FlowLayout : public QLayout {
public:
    explicit FlowLayout(QWidget* parent = nullptr, int hSpacing = 0, int vSpacing = 0);
    ~FlowLayout() override;

    void setSpacings(int hSpacing, int vSpacing);

    void addItem(QLayoutItem* item) override;
    int count() const override { return int(_items.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect& rect) override;

private:
    int arrange(const QRect& rect, bool apply) const;

    QList<QLayoutItem*> _items;
    int _hSpacing, _vSpacing;
};

}  // namespace tavrel
