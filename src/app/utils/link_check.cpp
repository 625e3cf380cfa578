#include "utils/link_check.h"

#include <QUrl>

#include "utils/log/xlog.h"

namespace tavrel {

namespace {

constexpr qsizetype kMaxLinkLength = 2048;

bool isDigits(QStringView text) {
    if (text.isEmpty()) return false;
    for (QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
    }
    return true;
}

bool isSlug(QStringView text) {
    if (text.isEmpty()) return false;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (!((u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-')) return false;
    }
    return true;
}

// The rest of `link` after `prefix`, when it starts with it (exactly, case and all).
bool restAfter(const QString& link, QLatin1StringView prefix, QStringView* rest) {
    if (!link.startsWith(prefix)) return false;
    *rest = QStringView(link).mid(prefix.size());
    return true;
}

bool isHttpsWithHost(const QString& link) {
    if (!link.startsWith(QLatin1StringView("https://"), Qt::CaseInsensitive)) return false;
    const QUrl url(link, QUrl::StrictMode);
    return url.isValid() && url.scheme() == QLatin1StringView("https") && !url.host().isEmpty();
}

}  // namespace

bool isOpenableLink(const QString& link) {
    if (link.isEmpty() || link.size() > kMaxLinkLength) return false;
    for (QChar c : link) {
        // Control characters, white space of any kind and the delete character never belong
        // in a link the shell is asked to open; an argument could hide behind them.
        if (c.unicode() < 0x21 || c.unicode() == 0x7f || c.isSpace() ||
            c.category() == QChar::Other_Control || c.category() == QChar::Other_Format) {
            return false;
        }
    }
    QStringView rest;
    if (restAfter(link, QLatin1StringView("steam://store/"), &rest)) return isDigits(rest);
    if (restAfter(link, QLatin1StringView("com.epicgames.launcher://store/product/"), &rest)) {
        return isSlug(rest);
    }
    if (restAfter(link, QLatin1StringView("plorix://action=StartFor&game_id="), &rest)) {
        return isDigits(rest);
    }
    return isHttpsWithHost(link);
}

bool checkOpenableLink(const QString& link, const QString& tag) {
    if (isOpenableLink(link)) return true;
    TdLog::w(tag,
             QStringLiteral("refused to open link \"") + link.left(200) + QStringLiteral("\""));
    return false;
}

}  // namespace tavrel
