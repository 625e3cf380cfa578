// Looping animations that run only while a picture they drive is on screen.
#include "ui/widget/on_screen.h"

#include <gtest/gtest.h>

#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QWidget>
#include <memory>

#include "support/qt_test_util.h"

namespace tavrel::test {
namespace {

struct Looping {
    QVariantAnimation animation;
    Looping() {
        animation.setStartValue(0.0);
        animation.setEndValue(1.0);
        animation.setDuration(1500);
        animation.setLoopCount(-1);
    }
    bool running() const { return animation.state() == QAbstractAnimation::Running; }
};

// The animation follows its pictures: hidden, the window minimised or hidden (as in the
// tray), the page switched away, the picture gone; it resumes where it stood.
TEST(OnScreenAnimation, RunsOnlyWhileAPictureIsOnScreen) {
    auto window = std::make_unique<QWidget>();
    window->setAttribute(Qt::WA_DontShowOnScreen);
    window->resize(300, 300);
    auto* column = new QVBoxLayout(window.get());
    auto* first = new QWidget(window.get());
    auto* second = new QWidget(window.get());
    column->addWidget(first);
    column->addWidget(second);
    Looping loop;
    OnScreenAnimation gate(&loop.animation);
    gate.watch(first);
    EXPECT_FALSE(loop.running()) << "not before the window is shown";

    window->show();
    drainEvents();
    EXPECT_TRUE(loop.running());
    EXPECT_EQ(gate.shownCount(), 1);

    loop.animation.setCurrentTime(700);
    window->hide();
    EXPECT_FALSE(loop.running()) << "hidden to the tray";
    window->show();
    drainEvents();
    EXPECT_TRUE(loop.running());
    EXPECT_EQ(loop.animation.currentTime(), 700) << "resumed where it stood";

    window->setWindowState(Qt::WindowMinimized);
    drainEvents();
    EXPECT_FALSE(loop.running()) << "minimised";
    window->setWindowState(Qt::WindowNoState);
    drainEvents();
    EXPECT_TRUE(loop.running()) << "restored";

    first->hide();
    EXPECT_FALSE(loop.running()) << "the picture's view switched away";
    gate.watch(second);
    EXPECT_TRUE(loop.running()) << "another picture on screen";
    first->show();
    delete second;
    EXPECT_TRUE(loop.running());
    delete first;
    EXPECT_FALSE(loop.running()) << "every picture gone";
    EXPECT_EQ(gate.shownCount(), 0);
}

}  // namespace
}  // namespace tavrel::test
