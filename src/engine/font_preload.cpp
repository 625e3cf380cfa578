#include "engine/font_preload.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#if defined(__linux__)
#include <fontconfig/fontconfig.h>
#endif
#include <algorithm>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "engine/engine_log.h"
#include "engine/font_patterns.h"
#include "engine/font_warm_up.h"
#include "engine/start_marks.h"

namespace tavrel::engine {

namespace {
struct FontPreload {
    std::mutex lock;
    std::condition_variable ended;
    bool running = false;
    bool appLibraryLoading = false;           // the view controller's load, on its worker
    std::map<QString, QStringList> families;  // by canonical file path
};
FontPreload& fontPreload() {
    static auto* p = new FontPreload();  // never destroyed: a worker may still report
    return *p;
}

// The reading of the font configuration that a host started early; empty when none did.
std::shared_future<void>& fontConfiguration() {
    static auto* f = new std::shared_future<void>();  // never destroyed: its worker may run
    return *f;
}

#if defined(__linux__)
// The build's descriptions of the folder's faces (font_patterns.txt); none when the file is
// missing, and none with one line of why when it cannot be used.
std::vector<FontFaceDescription> describedFaces(const QString& folder) {
    QFile file(QDir(folder).filePath(QString::fromLatin1(kFontPatternsFile)));
    if (!file.exists()) return {};
    QByteArray text;
    if (file.open(QIODevice::ReadOnly)) text = file.read(kFontPatternsMaxBytes + 1);
    FontPatternsRead read = file.isOpen()
                                ? readFontPatterns(text, fontconfigVersion())
                                : FontPatternsRead{{}, QStringLiteral("cannot be opened")};
    if (!read.error.isEmpty()) {
        engineLog("fonts", (QDir::toNativeSeparators(file.fileName()) + QStringLiteral(": ") +
                            read.error + QStringLiteral("; the font files are read instead"))
                               .toStdString());
        return {};
    }
    return std::move(read.faces);
}

// Adds the described faces of `file` to fontconfig's application fonts; their families, or
// nothing (and nothing added) when the file is not the one described or a pattern does not
// parse. Qt lists fontconfig's application fonts with the system's when its database is
// read, so a face added before that is found as if installed.
std::optional<QStringList> addDescribedFont(const QFileInfo& file,
                                            const std::vector<FontFaceDescription>& described) {
    std::vector<const FontFaceDescription*> faces;
    for (const auto& f : described)
        if (f.file == file.fileName()) faces.push_back(&f);
    if (faces.empty()) return std::nullopt;
    qint64 size = 0;
    quint64 fingerprint = 0;
    if (!fontFileFingerprint(file.absoluteFilePath(), &size, &fingerprint)) return std::nullopt;
    const QByteArray path = QFile::encodeName(file.absoluteFilePath());
    std::vector<FcPattern*> patterns;
    const auto dropAll = [&patterns] {
        for (FcPattern* p : patterns) FcPatternDestroy(p);
        return std::nullopt;
    };
    QStringList families;
    for (const FontFaceDescription* f : faces) {
        if (f->size != size || f->fingerprint != fingerprint) return dropAll();
        FcPattern* p = FcNameParse(reinterpret_cast<const FcChar8*>(f->pattern.constData()));
        if (!p) return dropAll();
        patterns.push_back(p);
        FcChar8* family = nullptr;
        if (FcPatternGetString(p, FC_FAMILY, 0, &family) != FcResultMatch) return dropAll();
        // Read before the pattern changes: the string belongs to it.
        const QString name = QString::fromUtf8(reinterpret_cast<const char*>(family));
        FcPatternDel(p, FC_FILE);
        FcPatternDel(p, FC_INDEX);
        FcPatternAddString(p, FC_FILE, reinterpret_cast<const FcChar8*>(path.constData()));
        FcPatternAddInteger(p, FC_INDEX, f->index);
        if (!families.contains(name)) families << name;
    }
    // The application set exists once a file was added to it; a name that is no file makes
    // it (and adds nothing), as Qt's own registration does.
    FcFontSet* set = FcConfigGetFonts(nullptr, FcSetApplication);
    if (!set) {
        FcConfigAppFontAddFile(nullptr, reinterpret_cast<const FcChar8*>(":/non-existent"));
        set = FcConfigGetFonts(nullptr, FcSetApplication);
    }
    if (!set) return dropAll();
    for (FcPattern* p : patterns) {
        if (!FcFontSetAdd(set, p)) FcPatternDestroy(p);
    }
    return families;
}
#endif

std::vector<QFileInfo> fontFilesOf(const QString& folder) {
    const QFileInfoList files = QDir(folder).entryInfoList(
        {QStringLiteral("*.ttf"), QStringLiteral("*.ttc"), QStringLiteral("*.otf")}, QDir::Files,
        QDir::Name);
    return {files.begin(), files.end()};
}

// The described files of a folder added to fontconfig, with their families, by canonical
// path; `rest` gets the files that were not (read through Qt later).
std::map<QString, QStringList> addDescribedFonts(const QString& folder,
                                                 std::vector<QFileInfo>* rest) {
    std::map<QString, QStringList> added;
#if defined(__linux__)
    const std::vector<FontFaceDescription> described = describedFaces(folder);
    for (const QFileInfo& file : fontFilesOf(folder)) {
        if (auto families = described.empty() ? std::nullopt : addDescribedFont(file, described))
            added[file.canonicalFilePath()] = std::move(*families);
        else if (rest)
            rest->push_back(file);
    }
#else
    if (rest) *rest = fontFilesOf(folder);
#endif
    return added;
}

// What the host's early worker added from the folder beside the program (see
// startReadingFontConfiguration); read once that worker has ended.
struct EarlyFonts {
    QString folder;  // canonical
    std::map<QString, QStringList> added;
};
EarlyFonts& earlyFonts() {
    static auto* e = new EarlyFonts();  // never destroyed: its worker may run
    return *e;
}

// Registers the font files of `folder` in name order; runs on a worker once the early
// worker (if any) has ended. A file the build described is added from its description (no
// character map read) before anything of this warm-up reads Qt's database; the host's
// early worker has done so already for the folder beside the program. The other files go
// through Qt, which reads them.
void preloadFonts(const QString& folder) {
    std::map<QString, QStringList> found;
    std::vector<QFileInfo> unread;
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    std::map<QString, QStringList> added;
    if (!canonical.isEmpty() && canonical == earlyFonts().folder) {
        added = std::move(earlyFonts().added);
        earlyFonts().folder.clear();
        for (const QFileInfo& file : fontFilesOf(folder))
            if (!added.count(file.canonicalFilePath())) unread.push_back(file);
    } else {
        added = addDescribedFonts(folder, &unread);
    }
    if (!added.empty()) {
        // Reads Qt's database now. When something had read it before the faces were added,
        // it does not list them (a family the system also has is listed all the same, and
        // the system's file serves it): those files are registered through Qt.
        const QStringList known = QFontDatabase::families();
        for (auto& [file, families] : added) {
            const bool listed =
                std::all_of(families.begin(), families.end(),
                            [&known](const QString& f) { return known.contains(f); });
            if (listed)
                found[file] = std::move(families);
            else
                unread.emplace_back(file);
        }
    }
    for (const QFileInfo& file : unread) {
        const int id = QFontDatabase::addApplicationFont(file.absoluteFilePath());
        if (id >= 0) found[file.canonicalFilePath()] = QFontDatabase::applicationFontFamilies(id);
    }
    FontPreload& p = fontPreload();
    std::lock_guard g(p.lock);
    p.families.merge(found);
    p.running = false;
    p.ended.notify_all();
}
}  // namespace

int fontconfigVersion() {
#if defined(__linux__)
    return FcGetVersion();
#else
    return 0;
#endif
}

void startReadingFontConfiguration() {
#if defined(__linux__)
    static std::once_flag once;
    std::call_once(once, [] {
        // The font database's own first use reads the same configuration (the call returns
        // at once once it is read; two readers at once would both read it, and one keeps it).
        // The program's own fonts ("data/fonts" beside it, where the view controller's
        // default project finds them) are added from their descriptions right after, while
        // the window system starts: on the warm-up worker, beside the app library's load,
        // the same step took two to five times as long. Nothing reads Qt's font database
        // before the warm-up, which waits for this.
        const QString fonts = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath() +
                              QStringLiteral("/data/fonts");
        fontConfiguration() = std::async(std::launch::async, [fonts] {
                                  (void)FcInit();
                                  startMark("program's fonts");
                                  EarlyFonts& e = earlyFonts();
                                  e.added = addDescribedFonts(fonts, nullptr);
                                  e.folder = QFileInfo(fonts).canonicalFilePath();
                                  startMark("program's fonts added");
                              }).share();
    });
#endif
}

std::optional<QStringList> preloadedFontFamilies(const QString& file) {
    const QString key = QFileInfo(file).canonicalFilePath();
    FontPreload& p = fontPreload();
    std::unique_lock g(p.lock);
    p.ended.wait(g, [&p] { return !p.running; });
    const auto it = p.families.find(key);
    if (key.isEmpty() || it == p.families.end()) return std::nullopt;
    return it->second;
}

std::future<void> startFontWarmUp(const QString& folder) {
    {
        FontPreload& p = fontPreload();
        std::lock_guard g(p.lock);
        p.running = true;
    }
    return std::async(std::launch::async, [folder] {
        if (fontConfiguration().valid()) fontConfiguration().wait();
        startMark("fonts preload");
        preloadFonts(folder);
        startMark("fonts preloaded");
        (void)QFontDatabase::families();
        startMark("font database read");
    });
}

void setAppLibraryLoading(bool loading) {
    FontPreload& p = fontPreload();
    std::lock_guard g(p.lock);
    p.appLibraryLoading = loading;
    p.ended.notify_all();
}

// While the app library loads on a worker: once the fonts beside the assets are registered,
// opens their faces on the calling thread (the UI thread), each family at its regular and
// bold weight. The font library keeps its open faces per thread, and opening a large CJK
// face (its glyph index of 65,535 entries) takes several milliseconds that the first text
// drawn on this thread would pay otherwise; any size of a face shares the opened face. When
// the library has loaded before the registration ended, it opens none: that wait would hold
// up the app's start, which goes on meanwhile.
void openPreloadedFacesWhileTheLibraryLoads() {
    QStringList families;
    {
        FontPreload& p = fontPreload();
        std::unique_lock g(p.lock);
        p.ended.wait(g, [&p] { return !p.running || !p.appLibraryLoading; });
        if (p.running) return;
        for (const auto& [file, found] : p.families)
            for (const QString& family : found)
                if (!families.contains(family)) families << family;
    }
    startMark("font faces");
    for (const QString& family : families) {
        for (const QFont::Weight weight : {QFont::Normal, QFont::Bold}) {
            QFont font(family);
            font.setWeight(weight);
            (void)QFontMetricsF(font).height();
        }
    }
    startMark("font faces open");
}

}  // namespace tavrel::engine
