#pragma once

#include <QString>

namespace tavrel {

// The states of a page. `error` and `unused` (set by no code) show nothing.
enum class PageState { notInit, loading, error, empty, unused, normal };

QString pageStateName(PageState state);     // "normal"
QString pageStatePrinted(PageState state);  // "PageState.normal"

// The state a page shows: its view model's, except loading while the entry gate is closed
// and the view model is already normal.
PageState shownPageState(PageState viewModelState, bool gateOpen);

}  // namespace tavrel
