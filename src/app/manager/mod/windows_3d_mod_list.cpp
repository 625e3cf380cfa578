/*
 * Reads the older catalogue document into nested records through ObjectReader: the list, its mods,
 * and the games each mod serves. It then flattens them into a TavrelList that has one game record
 * for each pair of mod and supported game. Game ids are synthetic. They come from a process-wide
 * counter keyed by game name and guarded by a mutex, so a name keeps one id for the life of the
 * process. Version text becomes a number through a strict decimal parser that gives 0 for anything
 * it cannot represent exactly.
 */
#include "manager/mod/windows_3d_mod_list.h"

#include <QHash>
#include <limits>
#include <mutex>

namespace tavrel {

using catalogue::ObjectReader;
using catalogue::readDocument;

Windows3DGameBean Windows3DGameBean::read(const ObjectReader& r) {
    Windows3DGameBean g;
    g.gameName = r.requiredText("game_name");
    g.relativePath = r.requiredText("relative_path");
    g.steamId = r.optionalText("steam_id");
    g.epicId = r.optionalText("epic_id");
    g.epicSlug = r.optionalText("epic_slug");
    g.plorixId = r.optionalText("plorix_id");
    // These keys are read and their values dropped; no field keeps them.
    for (const char* unread : {"exe_desc", "exe_product_name", "exe_copy_right", "exe_origin_name"})
        (void)r.optionalText(unread);
    g.useConfigFile = r.optionalBool("use_config_file");
    g.configPathType = r.optionalInt("config_path_type");
    g.configPath = r.optionalText("config_path");
    g.configUrl = r.optionalText("config_url");
    return g;
}
ReadResult<Windows3DGameBean> Windows3DGameBean::fromJson(const nlohmann::ordered_json& json) {
    return readDocument<Windows3DGameBean>(json, &Windows3DGameBean::read);
}

Windows3DModBean Windows3DModBean::read(const ObjectReader& r) {
    Windows3DModBean m;
    (void)r.requiredText("mod_id");
    for (const char* unread : {"mod_name", "author", "source"}) (void)r.optionalText(unread);
    m.version = r.optionalText("version");
    m.sourcePage = r.optionalText("source_page");
    m.modUrl = r.requiredText("mod_url");
    m.modMd5 = r.requiredText("mod_md5");
    // Each element of support_list is parsed with Windows3DGameBean::read.
    m.supportList =
        r.requiredArrayOfObjects<Windows3DGameBean>("support_list", &Windows3DGameBean::read);
    return m;
}
ReadResult<Windows3DModBean> Windows3DModBean::fromJson(const nlohmann::ordered_json& json) {
    return readDocument<Windows3DModBean>(json, &Windows3DModBean::read);
}

Windows3dModListBean Windows3dModListBean::read(const ObjectReader& r) {
    Windows3dModListBean b;
    b.updateTime = r.optionalText("update_time");
    // Each element of list is parsed with Windows3DModBean::read, which parses that mod's
    // support_list in turn.
    b.list = r.requiredArrayOfObjects<Windows3DModBean>("list", &Windows3DModBean::read);
    return b;
}
ReadResult<Windows3dModListBean> Windows3dModListBean::fromJson(
    const nlohmann::ordered_json& json) {
    return readDocument<Windows3dModListBean>(json, &Windows3dModListBean::read);
}

// Empty text and a lone sign both reach the size test below and give 0. For example, "+12" gives
// 12, "12a" gives 0 and "-" gives 0.
std::int64_t integerTextOrZero(const QString& text) {
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
    if (i == text.size()) return 0;
    // Accumulate as a negative number: its range holds the minimum too.
    std::int64_t value = 0;
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9') return 0;
        const int digit = c - u'0';
        // Overflow guard: value*10 - digit stays at or above kMin exactly when value >=
        // (kMin+digit)/10, since the division truncates toward zero. For "9223372036854775808",
        // value is -922337203685477580 after 18 digits, and (kMin+8)/10 equals that, so the last
        // step reaches kMin.
        if (value < (kMin + digit) / 10) return 0;
        value = value * 10 - digit;
    }
    if (negative) return value;
    // The positive range has no counterpart of kMin, so "9223372036854775808" gives 0, while
    // "-9223372036854775808" returns kMin above.
    return value == kMin ? 0 : -value;
}

namespace {
// The mutex guards both the name map and the counter; they change only together in mockGameId.
struct MockIds {
    std::mutex mutex;
    QHash<QString, std::int64_t> ids;
    std::int64_t next = Windows3dModListBeanExt::kFirstMockGameId;
};
MockIds& mockIds() {
    // Built once on first call; function-local static initialisation is thread-safe, so concurrent
    // first callers share one instance.
    static auto* ids = new MockIds();  // lives as long as the process
    return *ids;
}

// Copies the three fields every platform config takes from a game entry; C must have members with
// these names.
template <class C>
C configOf(const Windows3DGameBean& e) {
    C c;
    c.modRelativePath = e.relativePath;
    c.configPathType = e.configPathType;
    c.configRelativePath = e.configPath;
    return c;
}
}  // namespace

// The lookup and the insert happen under one lock, so two callers with the same new name get the
// same id. The first new name gets 1,000,000,000 and the next gets 1,000,000,001.
std::int64_t Windows3dModListBeanExt::mockGameId(const QString& gameName) {
    auto& m = mockIds();
    std::lock_guard lock(m.mutex);
    const auto it = m.ids.constFind(gameName);
    if (it != m.ids.constEnd()) return *it;
    const std::int64_t id = m.next++;
    m.ids.insert(gameName, id);
    return id;
}

// A game listed under two mods yields two records with the same id.
TavrelList Windows3dModListBeanExt::toTavrelList(const Windows3dModListBean& bean) {
    TavrelList out;
    for (const Windows3DModBean& mod : bean.list) {
        for (const Windows3DGameBean& e : mod.supportList) {
            auto g = std::make_shared<TavrelGameBean>();
            g->id = mockGameId(e.gameName);
            g->name = e.gameName;
            // Only one platform is chosen. Steam wins, then Epic but only when both the id and the
            // slug are present, then Plorix. An entry with steamId and plorixId becomes Steam
            // only, and an entry with epicId but no slug falls through to Plorix or unknown.
            if (e.steamId) {
                g->platforms = {indexOf(GamePlatformType::steam)};
                auto c = configOf<SteamConfig>(e);
                c.steamId = *e.steamId;
                g->steamConfig = std::move(c);
            } else if (e.epicId && e.epicSlug) {
                g->platforms = {indexOf(GamePlatformType::epic)};
                auto c = configOf<EpicConfig>(e);
                c.epicId = *e.epicId;
                c.epicSlugId = *e.epicSlug;
                g->epicConfig = std::move(c);
            } else if (e.plorixId) {
                g->platforms = {indexOf(GamePlatformType::plorix)};
                auto c = configOf<PlorixConfig>(e);
                c.plorixId = *e.plorixId;
                g->plorixConfig = std::move(c);
            } else {
                g->platforms = {indexOf(GamePlatformType::unknown)};
            }
            g->gameType = GameType::mod3D;
            g->gameSource = GameSource::third;
            g->useConfigFile = e.useConfigFile.value_or(false);
            // A missing version parses as "0", and a non-integer text such as "1.2" also gives 0.
            g->modFile = ModFile{integerTextOrZero(mod.version.value_or(QStringLiteral("0"))),
                                 mod.modMd5, mod.modUrl};
            g->tutorialUrl = mod.sourcePage;
            // A config file record exists only when use_config_file is true; a missing config_url
            // then becomes an empty string.
            if (g->useConfigFile)
                g->configFile = ConfigFile{0, std::nullopt, e.configUrl.value_or(QString())};
            out.games.push_back(std::move(g));
        }
    }
    if (bean.updateTime) (void)integerTextOrZero(*bean.updateTime);  // read and discarded
    return out;
}

}  // namespace tavrel
