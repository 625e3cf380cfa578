#include <gtest/gtest.h>

#include <QEnterEvent>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QWidget>
#include <QWindow>
#include <functional>

#include "engine/engine.h"
#include "engine/engine_textures.h"
#include "support/qt_test_util.h"
#include "support/texture_view.h"

using namespace tavrel::engine;
using tavrel::test::spinUntil;

namespace {

// One colour, another while the pointer is over it.
class HoverBox : public QWidget {
public:
    using QWidget::QWidget;
    bool hovered = false;

protected:
    void enterEvent(QEnterEvent*) override {
        hovered = true;
        update();
    }
    void leaveEvent(QEvent*) override {
        hovered = false;
        update();
    }
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), hovered ? Qt::cyan : Qt::blue);
    }
};

// Opaque stripes of changing colour, 10 pixels a stripe: a scroll shows in every row.
class Stripes : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        for (int y = 0; y < height(); y += 10)
            p.fillRect(0, y, width(), 10, QColor::fromHsv((y * 7) % 360, 200, 220));
    }
};

// Opaque tiles of 10 x 10 pixels, each of its own colour: a move shows in both directions.
class Tiles : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent* e) override {
        QPainter p(this);
        const QRect r = e->rect();
        for (int y = r.top() / 10 * 10; y <= r.bottom(); y += 10)
            for (int x = r.left() / 10 * 10; x <= r.right(); x += 10)
                p.fillRect(x, y, 10, 10, QColor::fromHsv((x * 3 + y * 7) % 360, 180, 230));
    }
};

// The view shown in its window, with a few widgets of the kinds the pages are made of.
class PartialPassTest : public ::testing::Test {
protected:
    void SetUp() override {
        QWidget* view = engine.view();
        hover = new HoverBox(view);
        hover->setGeometry(10, 10, 60, 30);
        label = new QLabel(QStringLiteral("one"), view);
        label->setGeometry(80, 10, 100, 30);
        box = new QWidget(view);
        box->setAutoFillBackground(true);
        QPalette pal = box->palette();
        pal.setColor(QPalette::Window, Qt::darkRed);
        box->setPalette(pal);
        box->setGeometry(190, 10, 40, 30);
        // Opaque viewports, which Qt scrolls by copying their pixels and painting the strip
        // that comes into view.
        list = new QListWidget(view);
        for (int i = 0; i < 60; ++i) list->addItem(QStringLiteral("row %1").arg(i));
        list->setGeometry(10, 50, 100, 100);
        area = new QScrollArea(view);
        auto* stripes = new Stripes;
        stripes->setAutoFillBackground(true);
        stripes->resize(90, 600);
        area->setWidget(stripes);
        area->setGeometry(120, 50, 110, 100);
        view->show();
        ASSERT_TRUE(spinUntil(
            [&] { return view->windowHandle() && view->windowHandle()->isExposed(); }, 3000));
        settle();
    }
    void TearDown() override { engine.shutdown(); }

    // Waits until no frame has come for a while: the window's first paints are over.
    void settle() {
        for (int round = 0, before = -1; round < 40 && before != engine.framesComposed(); ++round) {
            before = engine.framesComposed();
            spinUntil([] { return false; }, 40);
        }
    }

    // The view rendered whole, the way a pass renders it.
    QImage wholeRender() {
        QImage out(engine.view()->size(), QImage::Format_ARGB32_Premultiplied);
        out.fill(Qt::transparent);
        engine.view()->render(&out, QPoint(), QRegion(), QWidget::DrawChildren);
        return out;
    }

    static QPoint firstDifference(const QImage& a, const QImage& b) {
        if (a.size() != b.size()) return QPoint(-2, -2);
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x)
                if (a.pixel(x, y) != b.pixel(x, y)) return QPoint(x, y);
        return QPoint(-1, -1);
    }

    Engine engine{240, 160, QString()};
    HoverBox* hover = nullptr;
    QLabel* label = nullptr;
    QWidget* box = nullptr;
    QListWidget* list = nullptr;
    QScrollArea* area = nullptr;
};

}  // namespace

// After a small change the pass renders that part of the page only, and the frame it shows
// is, pixel for pixel, the view rendered whole; a resize renders the whole page.
TEST_F(PartialPassTest, APassRendersWhatChangedAndShowsTheWholeView) {
    struct Case {
        const char* name;
        std::function<void()> change;
        std::function<QRect()> within;  // null: the whole page
    };
    const auto send = [](QWidget* to, QEvent::Type type) {
        if (type == QEvent::Enter) {
            QEnterEvent e(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
            QCoreApplication::sendEvent(to, &e);
        } else {
            QEvent e(type);
            QCoreApplication::sendEvent(to, &e);
        }
    };
    const std::vector<Case> cases = {
        {"a button hovered", [&] { send(hover, QEvent::Enter); },
         [&] { return hover->geometry(); }},
        {"a button left", [&] { send(hover, QEvent::Leave); }, [&] { return hover->geometry(); }},
        {"a label's text", [&] { label->setText(QStringLiteral("two")); },
         [&] { return label->geometry(); }},
        {"a list scrolled", [&] { list->verticalScrollBar()->setValue(3); },
         [&] { return list->geometry(); }},
        {"the list scrolled back by one", [&] { list->verticalScrollBar()->setValue(2); },
         [&] { return list->geometry(); }},
        {"a scroll area scrolled", [&] { area->verticalScrollBar()->setValue(37); },
         [&] { return area->geometry(); }},
        {"the area scrolled further", [&] { area->verticalScrollBar()->setValue(41); },
         [&] { return area->geometry(); }},
        {"a widget hidden", [&] { box->hide(); }, [&] { return box->geometry(); }},
        {"a widget shown", [&] { box->show(); }, [&] { return box->geometry(); }},
        {"a widget moved", [&] { box->move(195, 12); }, [&] { return QRect(190, 10, 45, 32); }},
        {"the view resized", [&] { engine.view()->resize(236, 150); }, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int frames = engine.framesComposed();
        c.change();
        ASSERT_TRUE(spinUntil([&] { return engine.framesComposed() > frames; }, 3000));
        const QRegion rendered = engine.lastPassRegion();
        const QRect page = engine.lastFrame().rect();
        if (c.within) {
            EXPECT_NE(rendered, QRegion(page));
            EXPECT_FALSE(rendered.isEmpty());
            EXPECT_TRUE((rendered - c.within()).isEmpty())
                << "rendered beyond the change: " << rendered.boundingRect().x() << ","
                << rendered.boundingRect().y() << " " << rendered.boundingRect().width() << "x"
                << rendered.boundingRect().height();
        } else {
            EXPECT_EQ(rendered, QRegion(page));
        }
        const QImage shown =
            engine.lastFrame().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        EXPECT_EQ(firstDifference(shown, wholeRender()), QPoint(-1, -1));
        // The reference render paints every widget once more; its frame comes before the
        // next change.
        settle();
    }
}

using tavrel::test::TextureView;

// A pass that renders only beside a texture written straight into the shown frame keeps it
// there: the frame shows its newest picture, and its next frames are still written directly.
TEST_F(PartialPassTest, ATextureBesideTheChangeKeepsItsPlace) {
    std::vector<uint8_t> rgba(60 * 30 * 4);
    PixelBuffer buffer{rgba.data(), 60, 30};
    TextureVariant texture{PixelBufferTexture([&](size_t, size_t) { return &buffer; })};
    const int64_t id = engine.textures()->registerTexture(&texture);
    const auto fill = [&](QColor c) {
        for (size_t i = 0; i < rgba.size(); i += 4) {
            rgba[i] = uint8_t(c.red());
            rgba[i + 1] = uint8_t(c.green());
            rgba[i + 2] = uint8_t(c.blue());
            rgba[i + 3] = 255;
        }
    };
    const auto shownAt = [&](QPoint p, QColor c) {
        return spinUntil([&] { return engine.lastFrame().pixelColor(p) == c; }, 3000);
    };
    fill(Qt::red);
    hover->hide();
    auto* video = new TextureView(engine.view(), engine.textures(), id);
    video->setGeometry(10, 10, 60, 30);
    video->show();
    ASSERT_TRUE(shownAt(QPoint(40, 25), Qt::red));
    settle();
    ASSERT_TRUE(engine.textures()->frameInShown(id)) << "written directly";

    const int frames = engine.framesComposed();
    label->setText(QStringLiteral("beside"));
    ASSERT_TRUE(spinUntil([&] { return engine.framesComposed() > frames; }, 3000));
    EXPECT_FALSE(engine.lastPassRegion().intersects(QRect(10, 10, 60, 30)));
    EXPECT_EQ(engine.lastFrame().pixelColor(40, 25), QColor(Qt::red)) << "not a hole";
    EXPECT_TRUE(engine.textures()->frameInShown(id));

    for (QColor c : {Qt::green, Qt::yellow}) {
        fill(c);
        const int before = engine.framesComposed();
        ASSERT_TRUE(engine.textures()->markTextureFrameAvailable(id));
        ASSERT_TRUE(spinUntil([&] { return engine.framesComposed() > before; }, 3000));
        EXPECT_TRUE(shownAt(QPoint(40, 25), c)) << c.name().toStdString();
        EXPECT_TRUE(engine.textures()->frameInShown(id)) << c.name().toStdString();
    }

    // A change over the texture renders its whole rectangle again, so it stays a hole. (A
    // repaint inside a texture shown by direct writes asks for no pass of its own: one is
    // asked for here, as the next change elsewhere would.)
    auto* badge = new HoverBox(video);  // painted, not opaque: the texture stays under it
    badge->hovered = true;
    badge->setGeometry(2, 2, 8, 8);
    const int beforeBadge = engine.framesComposed();
    badge->show();
    tavrel::test::drainEvents();
    engine.forceRedraw();
    ASSERT_TRUE(spinUntil([&] { return engine.framesComposed() > beforeBadge; }, 3000));
    EXPECT_TRUE((QRegion(10, 10, 60, 30) - engine.lastPassRegion()).isEmpty());
    EXPECT_EQ(engine.lastFrame().pixelColor(14, 14), QColor(Qt::cyan));
    EXPECT_EQ(engine.lastFrame().pixelColor(40, 25), QColor(Qt::yellow));
    EXPECT_TRUE(engine.textures()->frameInShown(id)) << "still written directly";
    delete video;
    engine.textures()->unregisterTexture(id, nullptr);
}

// A scroll area whose content is opaque and covers its viewport is scrolled by moving the
// page's pixels: a pass renders only the strip that came into view (and what was painted),
// and the frame it shows is, pixel for pixel, the view rendered whole.
TEST_F(PartialPassTest, AnOpaqueScrolledContentRendersOnlyTheStripThatCameIn) {
    engine.view()->resize(240, 300);
    auto* scroller = new QScrollArea(engine.view());
    scroller->setFrameShape(QFrame::NoFrame);
    auto* tiles = new Tiles;
    tiles->setAttribute(Qt::WA_OpaquePaintEvent);
    tiles->resize(400, 900);
    // A translucent child that moves with the content and repaints on its own.
    auto* badge = new HoverBox(tiles);
    badge->setGeometry(20, 30, 30, 20);
    scroller->setWidget(tiles);
    scroller->setGeometry(10, 160, 200, 130);
    scroller->show();
    settle();
    QScrollBar* down = scroller->verticalScrollBar();
    QScrollBar* across = scroller->horizontalScrollBar();
    const QRect port(scroller->viewport()->mapTo(engine.view(), QPoint(0, 0)),
                     scroller->viewport()->size());
    // The viewport's strip of `n` rows (columns) at the bottom (top, right, left) edge.
    const auto bottom = [&](int n) {
        return QRect(port.left(), port.bottom() - n + 1, port.width(), n);
    };
    const auto top = [&](int n) { return QRect(port.left(), port.top(), port.width(), n); };
    const auto right = [&](int n) {
        return QRect(port.right() - n + 1, port.top(), n, port.height());
    };
    const auto badgeNow = [&] {
        return QRect(badge->mapTo(engine.view(), QPoint(0, 0)), badge->size());
    };
    const auto bar = [&](QScrollBar* b) {
        return QRect(b->mapTo(engine.view(), QPoint(0, 0)), b->size());
    };
    struct Case {
        const char* name;
        std::function<QRegion()> change;  // what may be rendered after it
    };
    const std::vector<Case> cases = {
        {"down by 7",
         [&] {
             down->setValue(7);
             return QRegion(bottom(7));
         }},
        {"up by 3",
         [&] {
             down->setValue(4);
             return QRegion(top(3));
         }},
        {"two steps before one pass",
         [&] {
             down->setValue(9);
             down->setValue(21);
             return QRegion(bottom(17));
         }},
        {"a child painted, then scrolled with the content",
         [&] {
             const QRect before = badgeNow();
             QEnterEvent e(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
             QCoreApplication::sendEvent(badge, &e);
             QCoreApplication::sendPostedEvents(engine.view(), QEvent::UpdateRequest);
             down->setValue(15);
             return QRegion(top(6)) + before + badgeNow();
         }},
        {"sideways by 5",
         [&] {
             across->setValue(5);
             return QRegion(right(5));
         }},
        {"further than the viewport is high",
         [&] {
             down->setValue(400);
             return QRegion(port);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int frames = engine.framesComposed();
        // The scroll bars repaint as well.
        const QRegion allowed = c.change() + bar(down) + bar(across);
        ASSERT_TRUE(spinUntil([&] { return engine.framesComposed() > frames; }, 3000));
        const QRegion rendered = engine.lastPassRegion();
        EXPECT_FALSE(rendered.isEmpty());
        EXPECT_TRUE((rendered - allowed).isEmpty())
            << "rendered beyond the strip: " << rendered.boundingRect().x() << ","
            << rendered.boundingRect().y() << " " << rendered.boundingRect().width() << "x"
            << rendered.boundingRect().height() << " in " << rendered.rectCount();
        const QImage shown =
            engine.lastFrame().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        EXPECT_EQ(firstDifference(shown, wholeRender()), QPoint(-1, -1));
        settle();
    }
}
