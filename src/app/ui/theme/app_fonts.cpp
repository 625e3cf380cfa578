#include "ui/theme/app_fonts.h"

#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <future>

#include "engine/font_preload.h"
#include "manager/local_apps/app_assets.h"
#include "utils/log/xlog.h"

namespace tavrel {

namespace {

const QString tag = QStringLiteral("AppFonts");

// The files, in registration order. The CJK files hold the simplified-Chinese face alone,
// taken out of the system's collections by the build (cmake/assets.cmake): every face of
// a collection covers the same characters, and registering the collection's ten faces made
// the font library read ten character maps.
const QStringList& fontFiles() {
    static const QStringList files{
        QStringLiteral("NotoSansCJKsc-Regular.otf"),
        QStringLiteral("NotoSansCJKsc-Bold.otf"),
        QStringLiteral("RobotoCondensed-Bold.ttf"),
    };
    return files;
}

// They hold either way: with a file missing, a system copy of the family (if any) serves,
// else the default family.
void insertSubstitutions() {
    QFont::insertSubstitution(QString::fromLatin1(AppFonts::kTextFamily),
                              QString::fromLatin1(AppFonts::kTextFamilyServedBy));
    QFont::insertSubstitution(QString::fromLatin1(AppFonts::kCondensedFamily),
                              QString::fromLatin1(AppFonts::kCondensedFamilyServedBy));
}

}  // namespace

namespace AppFonts {

QString folder() {
    const QString assets = AppAssets::folder();
    if (assets.isEmpty()) return {};
    return QDir::cleanPath(QDir(assets).absoluteFilePath(QStringLiteral("../fonts")));
}

}  // namespace AppFonts

namespace {

// The font database's part of a registration: no log line, so it may run on a worker (the
// database's functions are thread-safe).
AppFonts::Registration addFiles(const QString& fontFolder) {
    AppFonts::Registration result;
    if (fontFolder.isEmpty()) {
        result.failed = fontFiles();
        return result;
    }
    for (const auto& name : fontFiles()) {
        const QString file = QDir(fontFolder).filePath(name);
        // The engine registers the fonts beside the assets itself, earlier in the start.
        QStringList families;
        if (const auto preloaded = engine::preloadedFontFamilies(file)) {
            families = *preloaded;
        } else {
            const int id = QFileInfo::exists(file) ? QFontDatabase::addApplicationFont(file) : -1;
            if (id >= 0) families = QFontDatabase::applicationFontFamilies(id);
        }
        if (families.isEmpty()) {
            result.failed << name;
            continue;
        }
        for (const auto& f : families)
            if (!result.families.contains(f)) result.families << f;
    }
    return result;
}

void logFailures(const QString& fontFolder, const AppFonts::Registration& result) {
    if (fontFolder.isEmpty()) {
        TdLog::w(tag, QStringLiteral("no font folder (the assets folder is not known): the "
                                     "system's fonts stand in"));
        return;
    }
    for (const auto& name : result.failed) {
        TdLog::w(tag,
                 QStringLiteral("font file missing or unreadable, the system's fonts stand in: ") +
                     QDir::toNativeSeparators(QDir(fontFolder).filePath(name)));
    }
}

// The once-only registration: started on a worker by startAppFontsRegistration(), ended
// (waited for and logged) by registerAppFonts().
struct Once {
    bool started = false;
    bool finishLater = false;  // the starter ends it itself, later
    bool done = false;
    QString folder;
    std::future<AppFonts::Registration> pending;
};
Once& once() {
    static Once o;
    return o;
}

void finish() {
    Once& o = once();
    if (o.done) return;
    o.done = true;
    const AppFonts::Registration result = o.pending.get();
    logFailures(o.folder, result);
    TdLog::d(tag,
             QStringLiteral("fonts registered: ") + result.families.join(QStringLiteral(", ")));
}

void start(bool finishLater) {
    Once& o = once();
    if (o.started) return;
    o.started = true;
    o.finishLater = finishLater;
    o.folder = AppFonts::folder();
    // The family names map onto their files' families before anything asks for them.
    insertSubstitutions();
    o.pending = std::async(std::launch::async, [folder = o.folder] { return addFiles(folder); });
}

}  // namespace

namespace AppFonts {

Registration registerFrom(const QString& fontFolder) {
    const Registration result = addFiles(fontFolder);
    logFailures(fontFolder, result);
    insertSubstitutions();
    return result;
}

}  // namespace AppFonts

void startAppFontsRegistration() { start(true); }

void registerAppFonts() {
    start(false);
    // The app entry started it early and ends it before its first page.
    if (once().finishLater) return;
    finish();
}

void finishAppFontsRegistration() {
    start(false);
    finish();
}

}  // namespace tavrel
