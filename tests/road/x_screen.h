#pragma once

// Driving a real program's window from outside, as a person at the screen would: xdotool for
// the pointer, the keyboard and the window list, ImageMagick's import for what the screen
// shows. Nothing here reaches into the program.

#include <QImage>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <vector>

#include "support/budget.h"

namespace tavrel::test::road {

class XScreen {
public:
    explicit XScreen(QString display) : _display(std::move(display)) {}

    // xdotool's output, or an empty text when it failed.
    QString xdotool(const QStringList& args) const {
        QProcess p;
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), _display);
        p.setProcessEnvironment(env);
        p.start(QStringLiteral("xdotool"), args);
        if (!p.waitForFinished(tavrel::test::budgetMs(30000)) || p.exitCode() != 0) return {};
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }

    // The shown windows of a process (by the pid its toolkit announces).
    QStringList windowsOf(qint64 pid) const {
        return split(xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                              QStringLiteral("--pid"), QString::number(pid)}));
    }
    // The shown windows whose title is exactly `title`.
    QStringList windowsNamed(const QString& title) const {
        return split(xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                              QStringLiteral("--name"), QLatin1Char('^') + title + u'$'}));
    }

    // A window's place on the screen, or an empty rectangle when it is gone.
    QRect geometry(const QString& window) const {
        const QString text =
            xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window});
        int x = 0, y = 0, w = 0, h = 0;
        for (const QString& line : text.split(u'\n')) {
            const QString key = line.section(u'=', 0, 0), value = line.section(u'=', 1);
            if (key == QStringLiteral("X")) x = value.toInt();
            if (key == QStringLiteral("Y")) y = value.toInt();
            if (key == QStringLiteral("WIDTH")) w = value.toInt();
            if (key == QStringLiteral("HEIGHT")) h = value.toInt();
        }
        return QRect(x, y, w, h);
    }
    // The largest shown window of a process.
    QRect largestWindowOf(qint64 pid) const {
        QRect best;
        for (const QString& w : windowsOf(pid)) {
            const QRect r = geometry(w);
            if (r.width() * r.height() > best.width() * best.height()) best = r;
        }
        return best;
    }

    // A click of the left button at a point of the screen; the pointer then leaves the
    // window, so no hover look stays on what was clicked.
    bool click(QPoint at) const {
        const bool ok =
            !xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"),
                      QString::number(at.x()), QString::number(at.y()), QStringLiteral("click"),
                      QStringLiteral("1"), QStringLiteral("getmouselocation")})
                 .isEmpty();
        park();
        return ok;
    }
    void park() const {
        xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QStringLiteral("0"),
                 QStringLiteral("0")});
    }
    // Keys typed into the focused control.
    void type(const QString& text) const {
        xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("40"), text});
    }

    // The keyboard's focus given to a window (there is no window manager to give it).
    void focus(const QString& window) const {
        xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
    }
    // A key pressed and released (an X key name: Return, Escape).
    void key(const QString& name) const { xdotool({QStringLiteral("key"), name}); }

    // What the whole screen shows now.
    QImage grab() const {
        QProcess p;
        p.start(QStringLiteral("import"),
                {QStringLiteral("-display"), _display, QStringLiteral("-window"),
                 QStringLiteral("root"), QStringLiteral("png:-")});
        if (!p.waitForFinished(tavrel::test::budgetMs(30000))) return {};
        return QImage::fromData(p.readAllStandardOutput(), "PNG")
            .convertToFormat(QImage::Format_RGB32);
    }

    // The solid areas of `colour` inside `area`, left to right: columns whose pixels of that
    // colour reach over at least `minHeight` rows (and fill half of them), joined into runs.
    // A button is a solid fill (its own text in another colour leaves its columns whole);
    // text in that colour is too thin to count.
    static std::vector<QRect> fillsLeftToRight(const QImage& image, QRect area, QRgb colour,
                                               int minHeight) {
        area &= image.rect();
        std::vector<QRect> out;
        QRect run;
        for (int x = area.left(); x <= area.right(); ++x) {
            int count = 0, top = area.bottom(), bottom = area.top();
            for (int y = area.top(); y <= area.bottom(); ++y)
                if (near(image.pixel(x, y), colour)) {
                    ++count;
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
            if (count > 0 && bottom - top + 1 >= minHeight && 2 * count >= minHeight) {
                const QRect column(x, top, 1, bottom - top + 1);
                run = run.isNull() ? column : run.united(column);
            } else if (!run.isNull()) {
                out.push_back(run);
                run = QRect();
            }
        }
        if (!run.isNull()) out.push_back(run);
        return out;
    }

    // The bands of rows inside `area` holding at least `minCount` pixels of `colour` (text in
    // that colour, say), top to bottom, each with the extent of its pixels.
    static std::vector<QRect> bandsTopToBottom(const QImage& image, QRect area, QRgb colour,
                                               int minCount) {
        area &= image.rect();
        std::vector<QRect> out;
        QRect band;
        int gap = 0;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            int count = 0, left = area.right(), right = area.left();
            for (int x = area.left(); x <= area.right(); ++x)
                if (near(image.pixel(x, y), colour)) {
                    ++count;
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
            if (count >= minCount) {
                const QRect line(left, y, right - left + 1, 1);
                band = band.isNull() ? line : band.united(line);
                gap = 0;
            } else if (!band.isNull() && ++gap > 2) {
                out.push_back(band);
                band = QRect();
            }
        }
        if (!band.isNull()) out.push_back(band);
        return out;
    }

    // How many pixels inside `area` are of `colour`.
    static int countOf(const QImage& image, QRect area, QRgb colour) {
        area &= image.rect();
        int count = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                count += near(image.pixel(x, y), colour);
        return count;
    }

    // How many pixels inside `area` are light: each channel above `level` (light text on a
    // dark ground, whatever its tint).
    static int countLight(const QImage& image, QRect area, int level) {
        area &= image.rect();
        int count = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x) {
                const QRgb p = image.pixel(x, y);
                count += std::min({qRed(p), qGreen(p), qBlue(p)}) > level;
            }
        return count;
    }

    static bool near(QRgb p, QRgb colour) {
        return std::abs(qRed(p) - qRed(colour)) <= 6 && std::abs(qGreen(p) - qGreen(colour)) <= 6 &&
               std::abs(qBlue(p) - qBlue(colour)) <= 6;
    }

    const QString& display() const { return _display; }

private:
    static QStringList split(const QString& text) {
        return text.isEmpty() ? QStringList() : text.split(u'\n');
    }
    QString _display;
};

}  // namespace tavrel::test::road
