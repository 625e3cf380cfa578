/*
 * Formats a duration as zero-padded fields separated by colons; how many fields appear depends on
 * the reference's size, not on the duration's.
 */
#include "kestrune/duration_label.h"

namespace tavrel::DurationExtension {

namespace {
QString pad(long long v, int width) { return QString::number(v).rightJustified(width, u'0'); }
}  // namespace

QString label(std::chrono::milliseconds d, std::optional<std::chrono::milliseconds> reference) {
    using namespace std::chrono;
    const milliseconds r = reference.value_or(d);
    const milliseconds R = r < milliseconds(0) ? -r : r;
    // A negative duration recurses on its magnitude with the already positive reference, so the
    // sign is dropped.
    if (d < milliseconds(0)) return label(-d, R);
    const long long seconds = duration_cast<std::chrono::seconds>(d).count();
    // Seconds are truncated. For example, 125 s with no reference gives "02:05", and 125 s with a
    // 2 h reference gives "00:02:05". Exactly one hour stays in this form: "60:00".
    if (R <= hours(1)) return pad(seconds / 60, 2) + u':' + pad(seconds % 60, 2);
    if (R <= hours(24))
        return pad(seconds / 3600, 2) + u':' + pad(seconds / 60 % 60, 2) + u':' +
               pad(seconds % 60, 2);
    return pad(seconds / 86400, 3) + u':' + pad(seconds / 3600 % 24, 2) + u':' +
           pad(seconds / 60 % 60, 2) + u':' + pad(seconds % 60, 2);
}

}  // namespace tavrel::DurationExtension
