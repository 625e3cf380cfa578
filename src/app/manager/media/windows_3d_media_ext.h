#pragma once

#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "manager/database/dao/windows_3d_media.h"

namespace tavrel {

// The stored videos as one list; every load publishes a new one.
using Windows3DMediaList = std::shared_ptr<const std::vector<Windows3DMedia>>;

namespace Windows3DMediaExt {

// "id:1 path:... videoThumbnailPath:... is3D:true, videoSize=1920x1080"; unset values "null".
QString printToString(const Windows3DMedia& media);

// A whole decimal integer: an optional sign and ASCII digits only, within 64 bits; anything
// else ("1 s 0 ms", "", "12a", 20 digits) is unset.
std::optional<std::int64_t> parseWholeDecimal(const QString& text);

// Full when width / height (in double precision) is greater than 2.0, else half (exactly
// 2.0 and 0 / 0 included); unset when either side is unset. A height of 0 under a positive
// width is an infinite ratio, hence full.
std::optional<Win3dMediaSplice> spliceTypeFor(std::optional<std::int64_t> width,
                                              std::optional<std::int64_t> height);

// The lower-case hexadecimal MD5 of the name's UTF-8 bytes, then ".jpeg".
QString thumbnailFileName(const QString& name);

// The name's extension without its dot ("" when it has none).
QString extensionOf(const QString& name);

}  // namespace Windows3DMediaExt

}  // namespace tavrel
