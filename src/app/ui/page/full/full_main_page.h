#pragma once

#include <QPointer>
#include <QWidget>
#include <array>
#include <memory>

#include "ui/mvvm/base_view_model.h"
#include "ui/mvvm/page_state_view.h"
#include "ui/page/common/action_bar.h"
#include "ui/router/stateful_shell.h"

namespace tavrel {

class ActionBar;
class StatefulShell;
class TrayController;

// The tabs of the full main page and the branches of the shell, in branch order.
enum class FullPageTab { game, video3d, videoHarvale, model3d, modelViewer };
inline constexpr std::array<FullPageTab, 5> kFullPageTabs = {
    FullPageTab::game, FullPageTab::video3d, FullPageTab::videoHarvale, FullPageTab::model3d,
    FullPageTab::modelViewer};
QString fullPageTabName(FullPageTab tab);     // "video3d"
QString fullPageTabPrinted(FullPageTab tab);  // "FullPageTab.video3d"

class FullMainPageViewModel : public BaseViewModel {
    Q_OBJECT
public:
    FullPageTab selectTab() const { return _selectTab; }
    // Stores and notifies, also for the value it holds.
    void setSelectTab(FullPageTab tab);
    void init() override { changeState(PageState::normal); }

private:
    FullPageTab _selectTab = FullPageTab::game;
};

// The full edition's frame: the title bar, the tab column and the shell's current branch
// over the content background. It owns the edition's tray icon and asks for the agreement.
class FullMainPage : public QWidget, public PageViews {
    Q_OBJECT
public:
    explicit FullMainPage(StatefulShell* shell, QWidget* parent = nullptr);
    ~FullMainPage() override;

    QString tag() const override { return QStringLiteral("FullMainPage"); }
    QWidget* buildBody(QWidget* parent) override;

    FullMainPageViewModel* viewModel() const;
    PageStateView* pageStateView() const { return _pageState; }
    StatefulShell* shell() const { return _shell; }
    ActionBar* actionBar() const { return _actionBar; }
    TrayController* tray() const { return _tray.get(); }
    // The tab items in column order (the visible ones).
    QWidget* tabItem(FullPageTab tab) const;
    void tapTab(FullPageTab tab);

private:
    QWidget* _buildTab(QWidget* parent);
    QWidget* _buildTabGroupTitle(const QString& icon, std::function<QString()> text,
                                 QWidget* parent);
    QWidget* _buildTabItem(FullPageTab tab, std::function<QString()> text, QWidget* parent);

    QPointer<StatefulShell> _shell;
    std::unique_ptr<TrayController> _tray;
    PageStateView* _pageState = nullptr;
    QPointer<ActionBar> _actionBar;
    std::map<FullPageTab, QPointer<QWidget>> _tabItems;
};

}  // namespace tavrel
