/*
 * Names the splice layouts as text and lists the Windows3DMedia columns for its collection. The
 * schema has no unique key, so each put of a new record adds a row, even for a path already
 * stored.
 */
#include "manager/database/dao/windows_3d_media.h"

namespace tavrel {

// Any value other than half gives the full name.
QString toString(Win3dMediaSplice value) {
    return value == Win3dMediaSplice::half ? QStringLiteral("Win3dMediaSplice.half")
                                           : QStringLiteral("Win3dMediaSplice.full");
}

const std::vector<PropertyDef<Windows3DMedia>>& CollectionSchema<Windows3DMedia>::properties() {
    using T = Windows3DMedia;
    using namespace schema;
    static const std::vector<PropertyDef<T>> props = {
        requiredText<T, &T::name>("name"),
        requiredText<T, &T::path>("path"),
        requiredLong<T, &T::fileSize>("fileSize"),
        optionalBool<T, &T::is3D>("is3D"),
        optionalLong<T, &T::videoLength>("videoLength"),
        optionalText<T, &T::videoThumbnailPath>("videoThumbnailPath"),
        optionalLong<T, &T::videoWidth>("videoWidth"),
        optionalLong<T, &T::videoHeight>("videoHeight"),
        requiredLong<T, &T::addTimestamp>("addTimestamp"),
        optionalEnum<T, Win3dMediaSplice, &T::spliceType, 2>("spliceType"),
        optionalText<T, &T::encodeFormat>("encodeFormat"),
    };
    return props;
}

}  // namespace tavrel
