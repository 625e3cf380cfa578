#pragma once

// The time text of the video controls.
#include <QString>
#include <chrono>
#include <optional>

namespace tavrel::DurationExtension {

// MM:SS up to an hour of reference, HH:MM:SS up to a day, DDD:HH:MM:SS beyond; the
// reference defaults to the duration itself; no sign is shown.
QString label(std::chrono::milliseconds d,
              std::optional<std::chrono::milliseconds> reference = std::nullopt);

}  // namespace tavrel::DurationExtension
