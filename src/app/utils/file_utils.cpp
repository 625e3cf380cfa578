#include "utils/file_utils.h"

#include "platform/seam/files.h"
#include "utils/qt_text.h"

namespace tavrel {

FileCheck checkFileExists(const QString& windowsPath) {
    auto& files = platform::filesApi();
    const std::uint32_t attributes = files.getFileAttributesW(u16(windowsPath));
    if (attributes != platform::kINVALID_FILE_ATTRIBUTES) {
        if (attributes & platform::kFILE_ATTRIBUTE_DIRECTORY) return {FileCheck::State::absent, 0};
        return {FileCheck::State::exists, 0};
    }
    const std::uint32_t error = files.getLastError();
    switch (static_cast<std::int32_t>(error)) {
    case platform::kERROR_FILE_NOT_FOUND:
    case platform::kERROR_PATH_NOT_FOUND:
    case platform::kERROR_INVALID_NAME:
    case platform::kERROR_BAD_PATHNAME:
        return {FileCheck::State::absent, error};
    default:
        return {FileCheck::State::failed, error};
    }
}

}  // namespace tavrel
