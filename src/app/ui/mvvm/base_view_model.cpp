#include "ui/mvvm/base_view_model.h"

namespace tavrel {

QString toString(PageState state) {
    switch (state) {
    case PageState::notInit:
        return QStringLiteral("PageState.notInit");
    case PageState::loading:
        return QStringLiteral("PageState.loading");
    case PageState::error:
        return QStringLiteral("PageState.error");
    case PageState::empty:
        return QStringLiteral("PageState.empty");
    case PageState::reserved:
        return QStringLiteral("PageState.reserved");
    case PageState::normal:
        return QStringLiteral("PageState.normal");
    }
    return QStringLiteral("PageState.unknown");
}

void BaseViewModel::changeState(PageState state) {
    if (state == _pageState) return;
    _pageState = state;
    notifyListeners();
}

void BaseViewModel::dispose() { disconnect(this, &BaseViewModel::changed, nullptr, nullptr); }

}  // namespace tavrel
