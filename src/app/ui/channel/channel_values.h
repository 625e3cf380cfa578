#pragma once

// Channel values for the logic: EncodableValue in, QVariant out. Maps become ChannelMap (the
// entries in the order sent, keys of any kind), so the logic can check what it was sent.
#include <QVariant>

#include "engine/encodable_value.h"

namespace tavrel {

QVariant toVariant(const engine::EncodableValue& value);

}  // namespace tavrel
