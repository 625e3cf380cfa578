#pragma once

#include <QPoint>
#include <QString>
#include <QWidget>
#include <functional>
#include <map>
#include <vector>

namespace tavrel {

class MouseGestureDetector;
class UnitsBinding;

// A small menu in a pop-up window of its own (it closes on a press outside, which then goes
// no further): entries of a value and a text, each a tap target.
class PopupMenu : public QWidget {
    Q_OBJECT
public:
    struct Entry {
        QString value;
        QString text;
        bool marked = false;  // the current choice: a border and a fill in the brand's colour
    };
    struct Options {
        std::vector<Entry> entries;
        // Units; the least widths: a longer text widens the entries and the panel.
        double entryWidth = 0;
        double entryMinWidth = 50;
        double entryHeight = 48;
        double panelWidth = 0;
        bool hoverBackground = false;
        std::function<void(const QString& value)> onSelected;
    };

    PopupMenu(Options options, QWidget* context);
    // Shows it with its top left corner at a global position.
    void popupAt(QPoint global);
    MouseGestureDetector* entry(const QString& value) const;
    const Options& options() const { return _options; }

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    void applyMetrics();

    Options _options;
    std::map<QString, MouseGestureDetector*> _entries;
    UnitsBinding* _units;
};

}  // namespace tavrel
