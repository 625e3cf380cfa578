#pragma once

namespace tavrel {

// Two values travelling together.
template <class A, class B>
struct Pair {
    A first;
    B second;
    friend bool operator==(const Pair&, const Pair&) = default;
};

}  // namespace tavrel
