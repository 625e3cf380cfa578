#pragma once

#include <QString>
#include <cstddef>
#include <stdexcept>

namespace tavrel {

// The media-information library could not be used (not loaded, a call missing).
class MediaInfoError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The library's numbering of stream kinds and of the kinds of information.
enum class MediaStreamKind { general = 0, video = 1, audio = 2 };
enum class MediaInfoKind { name = 0, text = 1 };

// Media facts of one file through the four C calls of the media-information library: open
// gives a handle (null when the file cannot be opened), get gives one text of a stream, close
// and delete end the handle. A handle belongs to the caller until deleteHandle; the reader
// itself is shared, so a caller keeps one handle to one thread at a time.
class IMediaInfo {
public:
    using Handle = void*;

    virtual ~IMediaInfo() = default;

    // Whether the library is loaded with its four calls; every call below throws
    // MediaInfoError when it is not.
    virtual bool usable() const = 0;
    // The file at the native path, opened with the options text; null when it cannot be.
    virtual Handle open(const QString& nativePath, const QString& options) = 0;
    // One value of a stream by parameter name; "" when the file has no such value.
    virtual QString get(Handle handle, MediaStreamKind stream, std::size_t streamNumber,
                        const QString& parameter, MediaInfoKind infoKind,
                        MediaInfoKind searchKind) = 0;
    virtual void close(Handle handle) = 0;
    virtual void deleteHandle(Handle handle) = 0;
};

}  // namespace tavrel
