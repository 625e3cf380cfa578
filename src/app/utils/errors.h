#pragma once

#include <stdexcept>

namespace tavrel {

// Reading a field or handle that its owner has not (or could not) set.
class UninitializedFieldError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

}  // namespace tavrel
