#include "ui/theme/app_fonts.h"

#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>

#include "manager/local_apps/app_assets.h"
#include "utils/log/xlog.h"

namespace tavrel {

namespace {

const QString tag = QStringLiteral("AppFonts");

// The files, in registration order.
const QStringList& fontFiles() {
    static const QStringList files{
        QStringLiteral("NotoSansCJK-Regular.ttc"),
        QStringLiteral("NotoSansCJK-Bold.ttc"),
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

Registration registerFrom(const QString& fontFolder) {
    Registration result;
    if (fontFolder.isEmpty()) {
        TdLog::w(tag, QStringLiteral("no font folder (the assets folder is not known): the "
                                     "system's fonts stand in"));
        result.failed = fontFiles();
        insertSubstitutions();
        return result;
    }
    for (const auto& name : fontFiles()) {
        const QString file = QDir(fontFolder).filePath(name);
        const int id = QFileInfo::exists(file) ? QFontDatabase::addApplicationFont(file) : -1;
        const QStringList families =
            id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
        if (families.isEmpty()) {
            TdLog::w(tag, QStringLiteral("font file missing or unreadable, the system's fonts "
                                         "stand in: ") +
                              QDir::toNativeSeparators(file));
            result.failed << name;
            continue;
        }
        for (const auto& f : families)
            if (!result.families.contains(f)) result.families << f;
    }
    insertSubstitutions();
    return result;
}

}  // namespace AppFonts

void registerAppFonts() {
    static bool done = false;
    if (done) return;
    done = true;
    const auto result = AppFonts::registerFrom(AppFonts::folder());
    TdLog::d(tag,
             QStringLiteral("fonts registered: ") + result.families.join(QStringLiteral(", ")));
}

}  // namespace tavrel
