#pragma once

namespace tavrel {

// Reports each change of the application state to the logic layer's lifecycle feed, from
// now on and for the life of the application. Call once, on the UI thread.
void feedAppLifecycle();

}  // namespace tavrel
