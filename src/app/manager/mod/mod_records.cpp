/*
 * Loads the stored mod records from the database, publishes them in the repository state, pairs
 * them with the listed apps to get the installed 3D games, and writes or deletes records. Each
 * reload first publishes supportGamesFromDb and then recomputes installed3DGames from it, so the
 * pairs follow the records. Records are matched by catalogue game id through _storedRecordOf, and
 * config codes and the 3D preference are carried between a new record and the stored one.
 * Coroutines copy the alive token before awaiting and stop on resumption if it expired.
 */
#include "manager/mod/mod_records.h"

#include <QSet>
#include <QStringList>
#include <type_traits>
#include <utility>

#include "utils/log/xlog.h"

namespace tavrel {

namespace {
const QString kTag = QStringLiteral("Windows3DModRepo");
const QString kDbTag = QStringLiteral("Windows3DModRepo.Database");

QString boolText(bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }
// Renders an optional for the log lines: "null" when empty, "true"/"false" for bools, a string as
// it is, and any other type through QString::number.
template <class T>
QString optText(const std::optional<T>& v) {
    if (!v) return QStringLiteral("null");
    if constexpr (std::is_same_v<T, bool>)
        return boolText(*v);
    else if constexpr (std::is_same_v<T, QString>)
        return *v;
    else
        return QString::number(*v);
}
}  // namespace

const std::vector<LocalAppPtr>& listedApps(const Observable<SharedList<LocalAppPtr>>* source) {
    // A function-local static, so the returned reference stays valid when there is no source or no
    // value.
    static const std::vector<LocalAppPtr> none;
    if (!source || !source->value()) return none;
    return *source->value();
}

ModRecords::ModRecords(ModRepoState& state, DatabaseManager* databaseManager,
                       const Observable<SharedList<LocalAppPtr>>* selectedApps,
                       std::weak_ptr<int> alive)
    : _state(state),
      _databaseManager(databaseManager),
      _selectedApps(selectedApps),
      _alive(std::move(alive)) {}

QCoro::Task<> ModRecords::_loadSupportGamesFromDb() {
    // Copied before the await: if the repository is destroyed while the query runs, the expired
    // token stops the coroutine before it touches _state.
    std::weak_ptr<int> alive = _alive;
    auto records = co_await db().tavrelGameDaos().findAll();
    if (alive.expired()) co_return;
    auto list = std::make_shared<const std::vector<TavrelGameDaoPtr>>(std::move(records));
    _state.supportGamesFromDb = list;
    QStringList parts;
    for (const auto& r : *list)
        parts << QStringLiteral("{") + optText(r->platformGameId) + QStringLiteral(", ") +
                     r->gameName + QStringLiteral(", ") + optText(r->useConfigFile) +
                     QStringLiteral(", ") + optText(r->configStateCode) + QStringLiteral(", ") +
                     optText(r->prefer3D) + QStringLiteral("}");
    TdLog::d(kDbTag,
             QStringLiteral("_loadSupportGamesFromDb [") + parts.join(QStringLiteral(", ")) + u']');
    _updateInstalled3DGames();
}

void ModRecords::_updateInstalled3DGames() {
    // Dereferences the published list without a check; supportGamesFromDb starts with an empty
    // list and is only replaced by non-null lists here.
    auto pairs = std::make_shared<const std::vector<InstalledPair>>(
        _getInstalled3DGamesInfo(*_state.supportGamesFromDb.value()));
    QStringList parts;
    for (const auto& p : *pairs)
        parts << QStringLiteral("{") + optText(p.first->platformGameId) + QStringLiteral(", ") +
                     p.first->gameName + QStringLiteral(", ") + optText(p.second->installPath) +
                     QStringLiteral(", ") + optText(p.first->prefer3D) + QStringLiteral("}");
    TdLog::d(kTag, QStringLiteral("_updateInstalled3DGames ") + parts.join(QStringLiteral(", ")));
    _state.installed3DGames = pairs;
}

std::vector<InstalledPair> ModRecords::_getInstalled3DGamesInfo(
    const std::vector<TavrelGameDaoPtr>& records) const {
    const auto& apps = listedApps(_selectedApps);
    QStringList parts;
    for (const auto& a : apps) parts << a->appId + u' ' + a->appName;
    TdLog::d(kTag, QStringLiteral("appList ") + parts.join(QStringLiteral(", ")));
    return pairRecordsWithInstalledGames(records, apps);
}

TavrelGameDaoPtr ModRecords::_storedRecordOf(std::int64_t gameId) const {
    for (const auto& r : *_state.supportGamesFromDb.value())
        if (r->gameId == gameId) return r;
    return nullptr;
}

QCoro::Task<> ModRecords::_addModToDb(TavrelGameDao record) {
    TdLog::d(kDbTag, QStringLiteral("_addModToDb [") + record.gameName + u']');
    // By catalogue id: one title on two platforms is two games with records of their own.
    const TavrelGameDaoPtr stored = _storedRecordOf(record.gameId);
    // A record without a config code inherits the stored one (or none). A record with a code also
    // writes it into the in-memory stored record, so the published list agrees before any reload.
    if (!record.configStateCode)
        record.configStateCode = stored ? stored->configStateCode : std::nullopt;
    else if (stored)
        stored->configStateCode = record.configStateCode;
    // The incoming preference is ignored. A stored record with prefer3D set to false gives false.
    // No stored record, or one with prefer3D unset, gives true.
    record.prefer3D = stored && stored->prefer3D ? *stored->prefer3D : true;
    auto& database = db();
    co_await database.writeTxn([&] { database.tavrelGameDaos().put(record); });
}

QCoro::Task<> ModRecords::setGamePrefer3D(GameVO game, bool prefer3D) {
    TdLog::d(kTag, QStringLiteral("setGamePrefer3D ") + game.gameName + QStringLiteral(", ") +
                       boolText(prefer3D));
    const TavrelGameDaoPtr stored = _storedRecordOf(game.gameId);
    if (!stored) co_return;
    std::weak_ptr<int> alive = _alive;
    // Set on the stored record before the write, because _addModToDb takes the preference from the
    // stored record, not from the argument.
    stored->prefer3D = prefer3D;
    co_await _addModToDb(*stored);
    if (alive.expired()) co_return;
    // Reloads so the published records and installed pairs show the new preference.
    co_await _loadSupportGamesFromDb();
}

QCoro::Task<> ModRecords::_deleteModFromDb(TavrelGameDaoPtr record) {
    TdLog::d(kDbTag, QStringLiteral("_deleteModFromDb [") + record->gameName + u']');
    auto& database = db();
    const std::int64_t id = record->id;
    // Captures the id by value rather than the record pointer.
    co_await database.writeTxn([&database, id] { database.tavrelGameDaos().deleteById(id); });
}

QCoro::Task<> ModRecords::_deleteModsFromDb(std::vector<TavrelGameDaoPtr> records) {
    QStringList names;
    std::vector<std::int64_t> ids;
    for (const auto& r : records) {
        names << r->gameName;
        ids.push_back(r->id);
    }
    TdLog::d(kDbTag,
             QStringLiteral("_deleteModFromDb [") + names.join(QStringLiteral(", ")) + u']');
    auto& database = db();
    auto write = [&database, &ids] { database.tavrelGameDaos().deleteAll(ids); };
    co_await database.writeTxn(write);
}

QCoro::Task<> ModRecords::_updateGameDao(std::vector<TavrelGameDaoPtr> records) {
    if (records.empty()) co_return;
    for (const auto& r : records) {
        // By catalogue id: two games may share a name.
        const TavrelGameDaoPtr found = _storedRecordOf(r->gameId);
        // Nothing to reconcile when the game has no stored record or r is that very stored object.
        // Otherwise the code flows as in _addModToDb: r takes the stored code when it has none, or
        // the stored record takes r's.
        if (!found || found == r) continue;
        if (!r->configStateCode)
            r->configStateCode = found->configStateCode;
        else
            found->configStateCode = r->configStateCode;
    }
    auto& database = db();
    // Named, not a temporary in the co_await: a temporary capturing a list is destroyed twice
    // by g++ 12.
    auto write = [&database, &records] {
        auto& table = database.tavrelGameDaos();
        QSet<std::int64_t> ids;
        // Only ids still in the table are written, so a record deleted since the list was loaded
        // is not put back.
        for (const auto& s : table.findAllNow()) ids.insert(s->id);
        for (const auto& r : records)
            if (ids.contains(r->id)) table.put(*r);
    };
    co_await database.writeTxn(write);
}

}  // namespace tavrel
