#pragma once

#include <QString>
#include <cstdint>
#include <optional>

#include "manager/database/collection.h"

namespace tavrel {

// The layout of a side-by-side 3D video; stored by its index.
enum class Win3dMediaSplice { half, full };
QString toString(Win3dMediaSplice value);

// One imported local video. Written by the video library store alone.
struct Windows3DMedia {
    Windows3DMedia() = default;
    Windows3DMedia(QString name_, QString path_, std::int64_t fileSize_, std::int64_t addTimestamp_)
        : name(std::move(name_)),
          path(std::move(path_)),
          fileSize(fileSize_),
          addTimestamp(addTimestamp_) {}

    std::int64_t id = kNewRecordId;
    QString name;
    QString path;
    std::int64_t fileSize = 0;
    std::optional<bool> is3D;  // absent: format undefined
    std::optional<std::int64_t> videoLength;
    std::optional<QString> videoThumbnailPath;
    std::optional<std::int64_t> videoWidth;
    std::optional<std::int64_t> videoHeight;
    std::int64_t addTimestamp = 0;
    std::optional<Win3dMediaSplice> spliceType;
    std::optional<QString> encodeFormat;

    bool operator==(const Windows3DMedia&) const = default;
};

template <>
struct CollectionSchema<Windows3DMedia> {
    static constexpr const char* name = "Windows3DMedia";
    static constexpr std::array<const char*, 0> uniqueKey{};
    static const std::vector<PropertyDef<Windows3DMedia>>& properties();
};

}  // namespace tavrel
