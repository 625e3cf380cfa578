#pragma once

#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include "ui/mvvm/page_state_view.h"
#include "ui/page/game/game_detail_page_view_model.h"
#include "ui/page/game/game_managers.h"
#include "ui/router/route_args.h"
#include "ui/widget/units.h"

namespace tavrel {

class MouseGestureDetector;
class XLabel;
class GameTavrelStatusWidget;
class UninstallGameModWidget;
class GameBasicInfoWidget;
class GameTavrelInfoWidget;

// The banner of the detail page. With a background image: the image scaled to the width in a
// box of min(width ÷ 3.064, 750 units) clipped to it (0xE6222222 while it loads and when it
// fails), a 100-unit dark band along its bottom, the status block at its bottom left and the
// uninstall link at its bottom right. Without one: a row of the two.
class GameBanner : public QWidget {
    Q_OBJECT
public:
    static constexpr double kMinAspect = 1532.0 / 500.0;
    static constexpr double kMaxHeightUnits = 750;
    static constexpr QRgb kStandIn = 0xE6222222;

    GameBanner(const GameVO& game, QWidget* status, QWidget* uninstall, QWidget* parent = nullptr);

    // The box's height for a width, both in pixels, at `pxPerUnit`.
    static int boxHeight(int widthPx, double pxPerUnit);
    bool hasImage() const { return _hasImage; }
    bool imageLoaded() const { return !_image.isNull(); }

    bool hasHeightForWidth() const override { return _hasImage; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void request();
    void place();

    QString _source;
    bool _hasImage;
    QPixmap _image;
    int _requestedWidth = -1;
    QPointer<QWidget> _status;
    QPointer<QWidget> _uninstall;
    UnitsBinding* _units;
};

class GameDetailPage;

// The body of the detail page: the header (name fixed at the first build, back control), the
// banner with the status block and the uninstall link, and the two information blocks. The
// blocks follow every change of the game.
class GameDetailBody : public QWidget {
    Q_OBJECT
public:
    GameDetailBody(GameDetailPage* page, GameDetailPageViewModel* viewModel, QWidget* parent);

    XLabel* name() const { return _name; }
    MouseGestureDetector* back() const { return _back; }
    GameBanner* banner() const { return _banner; }
    GameTavrelStatusWidget* statusBlock() const { return _status; }
    UninstallGameModWidget* uninstallLink() const { return _uninstall; }
    GameBasicInfoWidget* basicInfoBlock() const { return _basic; }
    GameTavrelInfoWidget* infoBlock() const { return _info; }

private:
    void follow();

    QPointer<GameDetailPageViewModel> _vm;
    XLabel* _name = nullptr;
    MouseGestureDetector* _back = nullptr;
    GameBanner* _banner = nullptr;
    GameTavrelStatusWidget* _status = nullptr;
    UninstallGameModWidget* _uninstall = nullptr;
    GameBasicInfoWidget* _basic = nullptr;
    GameTavrelInfoWidget* _info = nullptr;
};

// The full edition's page of one game, on "/game/detail" of the game branch. Back pops the
// branch's navigator; a game that vanishes from both lists takes the page back as well.
class GameDetailPage : public QWidget, public PageViews {
    Q_OBJECT
public:
    GameDetailPage(const DetailRouteArgs& args, GameManagers managers, QWidget* parent = nullptr);
    ~GameDetailPage() override;

    QString tag() const override { return QStringLiteral("GameDetailPage"); }
    QWidget* buildBody(QWidget* parent) override;

    GameDetailPageViewModel* viewModel() const;
    PageStateView* pageStateView() const { return _pageState; }
    GameDetailBody* body() const;

    // Back to the library: pops the navigator holding this page (or runs the test's hook).
    void popBack();
    void setPopForTesting(std::function<void()> pop) { _pop = std::move(pop); }

private:
    GameManagers _managers;
    PageStateView* _pageState = nullptr;
    std::function<void()> _pop;
};

}  // namespace tavrel
