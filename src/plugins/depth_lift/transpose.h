#pragma once

// The base of the two conversions kept under a handle, and the argument readers both use.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/encodable_value.h"
#include "engine/standard_codec.h"

namespace tavrel::depth_lift {

class Transpose {
public:
    virtual ~Transpose() = default;
    virtual void Reserved() = 0;
    virtual void WaitIdle() = 0;
};

// A channel argument that cannot be read: the key and what is wrong with it.
class ArgumentError : public std::runtime_error {
public:
    ArgumentError(std::string key, std::string fault)
        : std::runtime_error("\"" + key + "\": " + fault),
          _key(std::move(key)),
          _fault(std::move(fault)) {}
    const std::string& key() const { return _key; }
    const std::string& fault() const { return _fault; }

private:
    std::string _key, _fault;
};

// A decimal text as strtoll reads it in base 10: leading blanks, one sign, digits up to the
// first other character. Nothing without a digit or outside the 64-bit range.
enum class DecimalFault { none, noDigits, outOfRange };
DecimalFault parseDecimal(const std::string& text, int64_t& out);

// The readers throw ArgumentError when the key holds another kind (or no number).
int64_t GetIntArgument(const engine::EncodableMap& map, const char* key, int64_t defaultValue);
std::vector<uint8_t> GetDataArgument(const engine::EncodableMap& map);
// The same without the copy: the map's own bytes (an empty list when absent).
const std::vector<uint8_t>& DataArgumentOf(const engine::EncodableMap& map);
std::string GetSavePathArgument(const engine::EncodableMap& map);
bool GetTransposeTo3dArgument(const engine::EncodableMap& map);

// Width and height of a conversion: 1 to 16384 each (the device's largest texture).
inline constexpr int64_t kMaxSide = 16384;

// The longest call the channel hands on, by method: a conversion call carries at most a
// picture of the largest sides (4 bytes a pixel) beside its few small arguments; any other
// call carries texts only. A longer call is refused before it is decoded.
inline constexpr size_t kArgumentsSlack = 1 << 20;
inline size_t largestCallBytes(const std::string& method) {
    if (method == "Create" || method == "CreateTranspose2File")
        return static_cast<size_t>(kMaxSide * kMaxSide * 4) + kArgumentsSlack;
    return kArgumentsSlack;
}
int64_t GetSideArgument(const engine::EncodableMap& map, const char* key);
// Whether a call needs its picture, judged from its outline (the call read without its
// large byte lists): a conversion whose sides are refused does not, so a picture too large
// to convert but inside the call's byte bound (16385 x 8192 is 537 MB) is neither copied
// nor waited for on the way to its refusal. Any other call does.
bool WantsWholeCall(const engine::MethodCall& outline);
// The arguments a conversion keeps: a copy of the call's map, without its picture when the
// sides are refused anyway, so a picture too large to convert (20000 x 20000 is 1.6 GB) is
// never copied on the way to its refusal.
engine::EncodableMap CopyConversionArguments(const engine::EncodableMap& map);
// The same from a map the caller gives up (the channel's decoded call): the picture moves
// into the conversion, never copied.
engine::EncodableMap TakeConversionArguments(engine::EncodableMap map);
// Gives the map's picture back to the engine's large buffers (for the next call's) once
// the conversion has read it; the map then holds an empty picture.
void GiveBackPicture(engine::EncodableMap& map);

}  // namespace tavrel::depth_lift
