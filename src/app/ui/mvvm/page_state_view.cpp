/*
 * Defines the page-state helpers and the widget that turns a view model's state into one shown
 * child view. The view model's changed signal and the entry gate's changed signal both lead to
 * refresh. refresh asks shownPageState for the state to show and, only when that differs from the
 * last one, swaps the child view for one built by the page's PageViews. start must be called once
 * after construction: it runs the view model's init and then opens the gate, so a view model that
 * is already normal shows loading until then.
 */
#include "ui/mvvm/page_state_view.h"

#include <QVBoxLayout>
#include <exception>

#include "utils/log/xlog.h"

namespace tavrel {

QString pageStateName(PageState state) {
    switch (state) {
    case PageState::notInit:
        return QStringLiteral("notInit");
    case PageState::loading:
        return QStringLiteral("loading");
    case PageState::error:
        return QStringLiteral("error");
    case PageState::empty:
        return QStringLiteral("empty");
    case PageState::unused:
        return QStringLiteral("unused");
    case PageState::normal:
        return QStringLiteral("normal");
    }
    // Reached only for a value outside the enum's six.
    return QStringLiteral("unknown");
}

QString pageStatePrinted(PageState state) {
    return QStringLiteral("PageState.") + pageStateName(state);
}

PageState shownPageState(PageState viewModelState, bool gateOpen) {
    if (viewModelState == PageState::normal && !gateOpen) return PageState::loading;
    return viewModelState;
}

void BaseViewModel::changeState(PageState state) {
    if (state == _pageState) return;
    _pageState = state;
    emit changed();
}

void AnimState::setComplete(bool value) {
    (void)value;
    TdLog::d(QStringLiteral("AnimState"), QStringLiteral("complete true"));
    // Only the first call emits changed; every later call just logs.
    if (_complete) return;
    _complete = true;
    emit changed();
}

PageStateView::PageStateView(PageViews& views, std::unique_ptr<BaseViewModel> viewModel,
                             QWidget* parent)
    : QWidget(parent), _views(views), _viewModel(std::move(viewModel)) {
    setObjectName(QStringLiteral("PageStateView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (_viewModel)
        connect(_viewModel.get(), &BaseViewModel::changed, this, &PageStateView::refresh);
    connect(&_animState, &AnimState::changed, this, &PageStateView::refresh);
    // Builds the first view at once; with no view model, or one still notInit, this is the empty
    // view.
    refresh();
}

PageStateView::~PageStateView() {
    // Cuts the view model's signals to this widget first, so no refresh runs while the child views
    // are being deleted.
    if (_viewModel) disconnect(_viewModel.get(), nullptr, this, nullptr);
    // The views go before the view model they may read.
    qDeleteAll(findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
}

PageStateView* PageStateView::of(const QWidget* widget) {
    // Starts at the parent, so a PageStateView passed in finds the one above it, not itself.
    for (QWidget* w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget()) {
        if (auto* v = qobject_cast<PageStateView*>(w)) return v;
    }
    return nullptr;
}

void PageStateView::start() {
    if (_viewModel) {
        try {
            // Whether init throws or not, the gate still opens below.
            _viewModel->init();
        } catch (const std::exception& e) {
            TdLog::e(_views.tag(),
                     QStringLiteral("view model start failed: ") + QString::fromUtf8(e.what()));
        } catch (...) {
            TdLog::e(_views.tag(), QStringLiteral("view model start failed"));
        }
    }
    // The page is in place once its view model started: the gate opens.
    _animState.setComplete(true);
}

void PageStateView::refresh() {
    // Without a view model the page stays at notInit, which shows the empty view.
    const PageState vmState = _viewModel ? _viewModel->pageState() : PageState::notInit;
    if (vmState == PageState::normal && !_animState.complete()) {
        TdLog::d(_views.tag(),
                 QStringLiteral(
                     "PageState.Normal, but animState.complete is false, keep PageState.Loading"));
    }
    const PageState shown = shownPageState(vmState, _animState.complete());
    // _built forces the first call to build even though _shown also starts as notInit; after that,
    // an unchanged shown state keeps the current view.
    if (_built && shown == _shown) return;
    _built = true;
    _shown = shown;
    ++_builds;
    TdLog::d(_views.tag(), QStringLiteral("build pageState ") + pageStateName(shown));
    // The old view is hidden and taken out of the layout at once but deleted later, so a slot
    // still running inside it can finish.
    if (_view) {
        _view->hide();
        layout()->removeWidget(_view);
        _view->deleteLater();
    }
    QWidget* view = nullptr;
    switch (shown) {
    case PageState::loading:
        view = _views.buildLoading(this);
        break;
    case PageState::empty:
        view = _views.buildEmpty(this);
        break;
    case PageState::normal:
        view = _views.buildBody(this);
        break;
    // notInit, error and unused get no built view.
    default:
        break;
    }
    if (!view) view = new QWidget(this);  // the empty view: nothing drawn
    _view = view;
    layout()->addWidget(view);
    view->show();
}

}  // namespace tavrel
