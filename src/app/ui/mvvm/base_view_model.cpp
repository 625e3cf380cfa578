/*
 * Disconnects every receiver of the view model's changed signal when it is disposed.
 */
#include "ui/mvvm/base_view_model.h"

namespace tavrel {

void BaseViewModel::dispose() { disconnect(this, &BaseViewModel::changed, nullptr, nullptr); }

}  // namespace tavrel
