/*
 * Implements IMediaInfo by loading the media-information shared library at run time and resolving
 * four C entry points: the UTF-16 ones on Windows and the narrow "A" ones elsewhere, with strings
 * converted to match. load refuses paths that could be found relative to the working folder, and
 * keeps the four pointers only when all of them resolve; otherwise they are cleared and the reason
 * is kept in _error. Every call checks usability first and throws MediaInfoError carrying that
 * reason. Returned values are cut to kMaxValueLength characters.
 */
#include "facility/media_info/media_info_reader.h"

#include <QCoreApplication>
#include <QDir>
#include <cstring>

#include "utils/log/xlog.h"

namespace tavrel {

namespace {

const QString kTag = QStringLiteral("MediaInfoReader");

// A value longer than this is no media fact; the rest is dropped.
constexpr qsizetype kMaxValueLength = 4096;

#if defined(_WIN32)
const char* const kNewQuick = "MediaInfo_New_Quick";
const char* const kGet = "MediaInfo_Get";
const char* const kClose = "MediaInfo_Close";
const char* const kDelete = "MediaInfo_Delete";

// The UTF-16 units are copied as they are; c_str of the result adds the terminator the C call
// needs.
std::u16string toNative(const QString& text) {
    return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()),
                          static_cast<std::size_t>(text.size()));
}
// A null result gives an empty string; the scan stops at 4096 units, so a longer value keeps only
// its first 4096.
QString fromNative(const char16_t* text) {
    if (!text) return {};
    std::size_t n = 0;
    while (text[n] != 0 && n < static_cast<std::size_t>(kMaxValueLength)) ++n;
    return QString::fromUtf16(text, static_cast<qsizetype>(n));
}
#else
const char* const kNewQuick = "MediaInfoA_New_Quick";
const char* const kGet = "MediaInfoA_Get";
const char* const kClose = "MediaInfoA_Close";
const char* const kDelete = "MediaInfoA_Delete";

std::string toNative(const QString& text) { return text.toStdString(); }
QString fromNative(const char* text) {
    if (!text) return {};
    // strnlen never reads past 4096 bytes when the library's text has no terminator within them.
    const std::size_t n = ::strnlen(text, static_cast<std::size_t>(kMaxValueLength));
    return QString::fromUtf8(text, static_cast<qsizetype>(n));
}
#endif

}  // namespace

QString MediaInfoReader::defaultLibraryName() {
#if defined(_WIN32)
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("mediainfo.dll"));
#else
    return QStringLiteral("libmediainfo.so.0");
#endif
}

MediaInfoReader::MediaInfoReader(QString libraryName) {
    _library.setFileName(std::move(libraryName));
}

MediaInfoReader::~MediaInfoReader() = default;

bool MediaInfoReader::load() {
    // Calling it again after a success does nothing.
    if (usable()) return true;
    const QString name = _library.fileName();
#if defined(_WIN32)
    // Only the full path: a bare name would let the loader search the working folder.
    if (!QDir::isAbsolutePath(name)) {
        _error = QStringLiteral("%1 is not a full path").arg(name);
        return false;
    }
#else
    // A bare soname goes to the system loader's own places; a name with a folder in it is
    // taken only when it is absolute (never relative to the working folder).
    if (name.contains(QLatin1Char('/')) && !QDir::isAbsolutePath(name)) {
        _error = QStringLiteral("%1 is a relative path").arg(name);
        return false;
    }
#endif
    if (!_library.load()) {
        _error = _library.errorString();
        TdLog::w(kTag, QStringLiteral("load failed: ") + _error);
        return false;
    }
    // resolve gives null for a missing symbol, which the check below catches.
    _newQuick = reinterpret_cast<NewQuickFn>(_library.resolve(kNewQuick));
    _get = reinterpret_cast<GetFn>(_library.resolve(kGet));
    _close = reinterpret_cast<HandleFn>(_library.resolve(kClose));
    _delete = reinterpret_cast<HandleFn>(_library.resolve(kDelete));
    if (!usable()) {
        // All four are cleared, so a partial set never counts as usable.
        _newQuick = nullptr;
        _get = nullptr;
        _close = nullptr;
        _delete = nullptr;
        _error = QStringLiteral("%1 lacks the media-information calls").arg(name);
        TdLog::w(kTag, _error);
        return false;
    }
    _error.clear();
    return true;
}

void MediaInfoReader::requireUsable() const {
    if (!usable()) {
        // For example: "the media-information library is not loaded: lib/x.so is a relative path".
        throw MediaInfoError("the media-information library is not loaded" +
                             (_error.isEmpty() ? std::string() : ": " + _error.toStdString()));
    }
}

IMediaInfo::Handle MediaInfoReader::open(const QString& nativePath, const QString& options) {
    requireUsable();
    const auto path = toNative(nativePath);
    const auto opts = toNative(options);
    // Null when the library cannot open the file; the caller owns a non-null handle until
    // deleteHandle.
    return _newQuick(path.c_str(), opts.c_str());
}

QString MediaInfoReader::get(Handle handle, MediaStreamKind stream, std::size_t streamNumber,
                             const QString& parameter, MediaInfoKind infoKind,
                             MediaInfoKind searchKind) {
    requireUsable();
    // get refuses a null handle, while close and deleteHandle ignore one, so cleanup after a
    // failed open needs no check.
    if (!handle) throw MediaInfoError("no media-information handle");
    const auto name = toNative(parameter);
    // The enums carry the library's own numbering, so they pass as plain ints.
    return fromNative(_get(handle, static_cast<int>(stream), streamNumber, name.c_str(),
                           static_cast<int>(infoKind), static_cast<int>(searchKind)));
}

void MediaInfoReader::close(Handle handle) {
    requireUsable();
    if (handle) _close(handle);
}

void MediaInfoReader::deleteHandle(Handle handle) {
    requireUsable();
    if (handle) _delete(handle);
}

}  // namespace tavrel
