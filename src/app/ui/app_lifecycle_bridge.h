#pragma once

namespace tavrel {

// Reports each change of the application state to the logic layer's lifecycle feed, from
// now on and for the life of the application; every shown window minimised is reported as
// hidden and then paused (Qt itself reports that as inactive). Call once, on the UI thread.
void feedAppLifecycle();

}  // namespace tavrel
