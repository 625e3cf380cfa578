// The app libraries do not link what they load at first use: the HTTP library and its TLS
// library, which the transport's worker loads at its start. Linked, they would be loaded and
// relocated (with the score of libraries libcurl brings) on every start before the first
// page; a link line that gains one back again shows here.
#include <gtest/gtest.h>

#include <QProcess>
#include <QRegularExpression>

#include "host_process_fixture.h"
#include "support/budget.h"

namespace {

using tavrel::host::testing::kBin;

// The libraries the file names as needed (its dynamic section), as the reader prints them.
QStringList neededLibraries(const QString& file) {
    QProcess p;
    p.start(QStringLiteral("readelf"), {QStringLiteral("-d"), QStringLiteral("-W"), file});
    if (!p.waitForFinished(tavrel::test::budgetMs(20000))) return {};
    QStringList needed;
    static const QRegularExpression line(QStringLiteral("\\(NEEDED\\).*\\[(.+)\\]"));
    for (const QString& l : QString::fromUtf8(p.readAllStandardOutput()).split(u'\n')) {
        const auto m = line.match(l);
        if (m.hasMatch()) needed << m.captured(1);
    }
    return needed;
}

TEST(AppLibraryLinks, LibrariesLoadedAtFirstUseAreNotNeeded) {
    for (const char* edition : {"lite", "full"}) {
        SCOPED_TRACE(edition);
        const QString file = kBin + QStringLiteral("/bin/data/libtavrel_app_") +
                             QLatin1String(edition) + QStringLiteral(".so");
        const QStringList needed = neededLibraries(file);
        // The reader works: the file needs Qt at least.
        ASSERT_TRUE(needed.filter(QStringLiteral("libQt6Core")).size() == 1)
            << needed.join(u' ').toStdString();
        for (const char* lazy : {"libcurl", "libssl"})
            EXPECT_TRUE(needed.filter(QLatin1String(lazy)).isEmpty())
                << lazy << " in " << needed.join(u' ').toStdString();
    }
}

}  // namespace
