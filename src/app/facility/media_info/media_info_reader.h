#pragma once

#include <QLibrary>
#include <QString>

#include "facility/media_info/media_info.h"

namespace tavrel {

// The media-information library loaded at run time, so a machine without it still starts
// and imports files as undefined format.
//
// Where the library comes from is fixed, never searched: on Windows "mediainfo.dll" by its
// full path in the executable's folder (UTF-16 calls); elsewhere the soname
// "libmediainfo.so.0" through the system loader alone (UTF-8 calls), never the working
// folder or another place a stranger could put a file. The name is injectable for tests.
//
// The UTF-8 calls hand the name to the C library's multibyte conversion, so a non-ASCII
// name opens only while LC_CTYPE is a UTF-8 locale (see ensureUtf8CharacterType).
class MediaInfoReader : public IMediaInfo {
public:
    // The library's name on this platform: the full path on Windows, the soname elsewhere.
    static QString defaultLibraryName();

    explicit MediaInfoReader(QString libraryName = defaultLibraryName());
    MediaInfoReader(const MediaInfoReader&) = delete;
    MediaInfoReader& operator=(const MediaInfoReader&) = delete;
    ~MediaInfoReader() override;  // the library stays loaded for the process

    // Loads the library and binds the four calls; false (with errorString) when it cannot.
    bool load();
    const QString& errorString() const { return _error; }

    bool usable() const override { return _newQuick && _get && _close && _delete; }
    Handle open(const QString& nativePath, const QString& options) override;
    QString get(Handle handle, MediaStreamKind stream, std::size_t streamNumber,
                const QString& parameter, MediaInfoKind infoKind,
                MediaInfoKind searchKind) override;
    void close(Handle handle) override;
    void deleteHandle(Handle handle) override;

private:
#if defined(_WIN32)
    using Char = char16_t;
#else
    using Char = char;
#endif
    using NewQuickFn = void* (*)(const Char*, const Char*);
    using GetFn = const Char* (*)(void*, int, std::size_t, const Char*, int, int);
    using HandleFn = void (*)(void*);

    void requireUsable() const;

    QLibrary _library;
    QString _error;
    NewQuickFn _newQuick = nullptr;
    GetFn _get = nullptr;
    HandleFn _close = nullptr;
    HandleFn _delete = nullptr;
};

}  // namespace tavrel
