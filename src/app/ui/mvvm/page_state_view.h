#pragma once

#include <QPointer>
#include <QWidget>
#include <memory>

#include "ui/mvvm/base_view_model.h"

namespace tavrel {

// What a page supplies to its page-state view: the views of its states and its log tag.
class PageViews {
public:
    virtual ~PageViews() = default;
    virtual QString tag() const = 0;
    // Null means the empty view.
    virtual QWidget* buildLoading(QWidget* parent) {
        (void)parent;
        return nullptr;
    }
    virtual QWidget* buildEmpty(QWidget* parent) {
        (void)parent;
        return nullptr;
    }
    virtual QWidget* buildBody(QWidget* parent) = 0;
};

// Owns a page's view model and shows the view of the shown state, holding only that view.
// The view is rebuilt only when the shown state changes; the old one goes by deleteLater
// (a control inside it may be the one whose tap changed the state), so whoever checks
// whether a view is still shown asks isShown().
class PageStateView : public QWidget {
    Q_OBJECT
public:
    PageStateView(PageViews& views, std::unique_ptr<BaseViewModel> viewModel,
                  QWidget* parent = nullptr);
    ~PageStateView() override;

    // Starts the view model (an exception is logged, not passed on), then opens the gate.
    void start();

    BaseViewModel* viewModel() const { return _viewModel.get(); }
    AnimState& animState() { return _animState; }
    PageState shownState() const { return _shown; }
    QWidget* currentView() const { return _view; }
    int builds() const { return _builds; }
    bool isShown(const QWidget* view) const { return view && view == _view; }

    // The page-state view above a widget, or null.
    static PageStateView* of(const QWidget* widget);

private:
    void refresh();

    PageViews& _views;
    std::unique_ptr<BaseViewModel> _viewModel;
    AnimState _animState;
    QPointer<QWidget> _view;
    PageState _shown = PageState::notInit;
    bool _built = false;
    int _builds = 0;
};

}  // namespace tavrel
