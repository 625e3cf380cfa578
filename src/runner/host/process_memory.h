#pragma once

#include <cstddef>

namespace tavrel::host {

// Blocks of at least this size come straight from the system and go back to it when freed.
inline constexpr std::size_t kOwnMappingFrom = std::size_t(1) << 20;

// Sets the process's allocator up for a program that holds a few large pictures at a time:
// video frames, decoded pictures and view-size images, tens of them of several megabytes,
// made and let go of on many threads. Left to itself, the C library's allocator raises the
// size it maps on its own to the largest block freed so far, so after the first frame went
// back every later frame of that size is cut from the arena of whichever thread asked for it;
// a frame freed there stays resident, and across the decoder's, the output's and the UI
// thread's arenas the process keeps a multiple of what it holds. Here the size stays fixed
// (kOwnMappingFrom) and the arenas are few, so resident memory follows what is held. Call
// first thing in main, before any thread starts. Nothing to do where the allocator is another.
void settleLargeAllocations();

}  // namespace tavrel::host
