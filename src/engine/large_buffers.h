#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/engine_export.h"

namespace tavrel::engine {

// A few large byte buffers kept between messages. A call that carries a picture is tens of
// megabytes, encoded into one buffer and decoded into another; allocated afresh, each one
// costs a page fault for every 4 KiB of it, since the allocator maps blocks of that size
// anew and unmaps them when they are freed, which takes longer than the copy itself. The
// codec takes its large buffers from here; the messenger gives a message back once it was
// delivered, and a plug-in gives back a call's picture once it has used it.
namespace large_buffers {

// Smaller buffers are neither kept nor taken from here.
inline constexpr size_t minCapacity = size_t(1) << 20;
// At most this many buffers of together at most this many bytes are kept (four 4K
// pictures); a buffer given back beyond that is freed, the smallest first.
inline constexpr size_t maxKept = 4;
inline constexpr size_t maxKeptBytes = size_t(160) << 20;

// An empty buffer (size 0) of at least `capacity` bytes: a kept one when one fits without
// wasting more than a quarter of it, else a new one of exactly `capacity`. A kept buffer's
// old bytes are beyond its size: they are never read, only written over.
TAVREL_ENGINE_API std::vector<uint8_t> take(size_t capacity);
// Keeps `buffer`'s memory for a later take() when it is large enough and there is room;
// `buffer` is left empty either way.
TAVREL_ENGINE_API void giveBack(std::vector<uint8_t>&& buffer);
// Frees every kept buffer.
TAVREL_ENGINE_API void release();
// The number and the total capacity of the kept buffers.
TAVREL_ENGINE_API size_t keptCount();
TAVREL_ENGINE_API size_t keptBytes();

}  // namespace large_buffers
}  // namespace tavrel::engine
