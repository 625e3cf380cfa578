/*
 * Keeps the screens' game lists in step with the repository state. initObserver ties
 * _computeAllSupportGames to the catalogue, the installed records, the database list and the six
 * in-progress lists, and ties _updateNotSupportLocalApp to the catalogue alone. publishCatalogue
 * stores the reader's views and prepared lists before it assigns modList, so the recomputation set
 * off by that assignment can take them instead of working them out; whatever is left unused is
 * dropped right after. The support recomputation passes the not-supported list it took to
 * _preparedNotSupport, which _updateNotSupportLocalApp consumes once. When two lists in a row come
 * from the same views, only the places that changed are published.
 */
#include "manager/mod/mod_game_lists.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "manager/mod/mod_records.h"
#include "utils/async/compute.h"
#include "utils/log/xlog.h"

namespace tavrel {

namespace {
const QString kTag = QStringLiteral("Windows3DModRepo");

// The places among `maybe` and `also` (each ascending) where the two lists differ.
std::shared_ptr<const GameListChange> changeBetween(const SharedList<GameVO>& before,
                                                    const SharedList<GameVO>& after,
                                                    const std::vector<std::size_t>& maybe,
                                                    const std::vector<std::size_t>& also) {
    std::vector<std::size_t> candidates;
    candidates.reserve(maybe.size() + also.size());
    // Both inputs are ascending and hold each place once, so the union is ascending with no
    // repeats: maybe {2,5} and also {5,7} give {2,5,7}.
    std::set_union(maybe.begin(), maybe.end(), also.begin(), also.end(),
                   std::back_inserter(candidates));
    auto change = std::make_shared<GameListChange>();
    change->before = before;
    change->after = after;
    // Indexing both lists at the same place relies on the caller having checked that their sizes
    // are equal. Only places whose GameVO compares unequal are kept, so an empty places list means
    // nothing visible changed.
    for (const std::size_t i : candidates)
        if (!((*before)[i] == (*after)[i])) change->places.push_back(i);
    return change;
}
}  // namespace

// `selectedApps` may be null; _selectedList then answers null.
ModGameLists::ModGameLists(ModRepoState& state,
                           const Observable<SharedList<LocalAppPtr>>* selectedApps)
    : _state(state), _selectedApps(selectedApps) {}

void ModGameLists::initObserver() {
    // From here on a new catalogue's reader may work out the lists beside it, because these
    // listeners will recompute them as soon as modList is assigned.
    _listsFollowModList = true;
    auto compute = [this](const auto&) { _computeAllSupportGames(); };
    _subscriptions.push_back(_state.modList.listen(compute));
    _subscriptions.push_back(_state.installed3DGames.listen(compute));
    _subscriptions.push_back(_state.supportGamesFromDb.listen(compute));
    for (auto* list : {&_state.installingGames, &_state.updatingGames, &_state.reinstallingGames,
                       &_state.configInstallingGames, &_state.configReinstallingGames,
                       &_state.configUpdatingGames})
        _subscriptions.push_back(list->listen(compute));
    // This listener is added after the support recomputation's listener on modList. It reads the
    // _preparedNotSupport that only that recomputation fills.
    _subscriptions.push_back(
        _state.modList.listen([this](const auto&) { _updateNotSupportLocalApp(); }));
}

bool ModGameLists::publishCatalogue(std::shared_ptr<const TavrelList> list,
                                    std::shared_ptr<const CatalogueViews> views,
                                    std::shared_ptr<PreparedSupport> support) {
    // The reader's work for this catalogue (the moved list keeps the same game objects).
    const bool prepared = views && views->isFor(list.get());
    std::shared_ptr<const CatalogueViews> previousViews;
    if (prepared) {
        // The views being replaced are kept so that they can be freed together with the previous
        // catalogue.
        previousViews = std::exchange(_catalogueViews, std::move(views));
        // A new generation stops the next list from being diffed against one made from the old
        // views.
        ++_viewsGeneration;
        _preparedSupport = std::move(support);
    }
    std::shared_ptr<const TavrelList> previous = _state.modList.value();
    _state.modList = std::move(list);
    // The support lists are for the recomputation that this assignment sets off; a later one,
    // caused by another input, must work the lists out itself.
    _preparedSupport.reset();  // for this assignment's recomputation only
    // A not-supported list that the listeners did not consume during the assignment must not
    // outlive it.
    _preparedNotSupport = {};
    // A large previous catalogue's records are freed off the UI thread.
    if (previous && previous->games.size() >= kReleaseOnWorkerFrom)
        releaseOnWorker(std::move(previous), std::move(previousViews));
    return prepared;
}

// Builds the views lazily and caches them until modList points at another catalogue; each rebuild
// starts a new generation.
const CatalogueViews* ModGameLists::_viewsOfCatalogue() {
    const TavrelList* catalogue = _state.modList.value().get();
    if (!catalogue) return nullptr;
    if (!_catalogueViews || !_catalogueViews->isFor(catalogue)) {
        _catalogueViews = std::make_shared<const CatalogueViews>(catalogueViews(*catalogue));
        ++_viewsGeneration;
    }
    return _catalogueViews.get();
}

void ModGameLists::_computeAllSupportGames() {
    TdLog::d(kTag, QStringLiteral("_computeAllSupportGames"));
    InProgressGames inProgress{
        _state.installingGames.value().get(),         _state.reinstallingGames.value().get(),
        _state.updatingGames.value().get(),           _state.configInstallingGames.value().get(),
        _state.configReinstallingGames.value().get(), _state.configUpdatingGames.value().get()};
    // The lists the catalogue's reader worked out, while their inputs are still these.
    std::shared_ptr<const std::vector<GameVO>> games;
    StateDump dump;
    // The prepared lists are used only when the held views are for the current catalogue and the
    // selected apps, installed records and in-progress lists are the ones they were worked out
    // from.
    if (_preparedSupport && _catalogueViews &&
        _catalogueViews->isFor(_state.modList.value().get()) &&
        _preparedSupport->inputs.sameAs(_selectedList(), _state.installed3DGames.value(),
                                        _inProgressLists())) {
        games = std::move(_preparedSupport->games);
        dump = std::move(_preparedSupport->dump);
        _preparedNotSupport = {_state.modList.value().get(), _selectedList(),
                               std::move(_preparedSupport->notSupport)};
    }
    // Whether or not it was taken, the prepared support is used up by this first recomputation.
    _preparedSupport.reset();
    MadeList made;
    if (!games) {
        const CatalogueViews* views = _viewsOfCatalogue();
        games = std::make_shared<const std::vector<GameVO>>(
            computeSupportGames(_state.modList.value().get(), listedApps(_selectedApps),
                                *_state.installed3DGames.value(), inProgress, views, &made.redone));
        // Only a list made from views has a meaningful redone set; without a catalogue nothing is
        // diffed.
        made.known = views != nullptr;
        dump = stateDump(*games);
    }
    made.list = games;
    made.views = _viewsGeneration;
    SharedList<GameVO> previous = _state.allSupportGames.value();
    // Made from the same views as the list it replaces, a list can differ from it only where
    // either of them was made anew: the listeners are told those places, not the whole list.
    std::shared_ptr<const GameListChange> change;
    // A diff needs five things: both lists are made from views, both come from the same
    // generation, the published list is the very one last made (the weak pointer still locks to
    // it), and the sizes match. For example, redone {3} before and {8} now compares only places 3
    // and 8.
    if (made.known && _lastMade.known && _lastMade.views == made.views &&
        _lastMade.list.lock() == previous && previous && previous->size() == games->size())
        change = changeBetween(previous, games, _lastMade.redone, made.redone);
    _lastMade = std::move(made);
    _state.publishSupportGames(games, std::move(change));
    // The list just replaced is freed on a worker once it is large.
    if (previous && previous->size() >= kReleaseOnWorkerFrom) releaseOnWorker(std::move(previous));

    TdLog::w(kTag, QStringLiteral("======allSupportGameInfo========"));
    TdLog::w(kTag, dump.all);
    TdLog::w(kTag, QStringLiteral("======tavrel========"));
    TdLog::w(kTag, dump.busy);
    TdLog::w(kTag, QStringLiteral("======install=========="));
    TdLog::w(kTag, dump.notInstalled);
    TdLog::w(kTag, QStringLiteral("===================================="));
    // A large catalogue's texts (made on the reader's worker) are freed off the UI thread.
    if (games->size() >= kReleaseOnWorkerFrom)
        releaseOnWorker(std::make_shared<StateDump>(std::move(dump)));
}

std::array<SharedList<TavrelGameBeanPtr>, 6> ModGameLists::_inProgressLists() const {
    return {_state.installingGames.value(),         _state.reinstallingGames.value(),
            _state.updatingGames.value(),           _state.configInstallingGames.value(),
            _state.configReinstallingGames.value(), _state.configUpdatingGames.value()};
}

SharedList<LocalAppPtr> ModGameLists::_selectedList() const {
    if (!_selectedApps) return nullptr;
    return _selectedApps->value();
}

SupportInputs ModGameLists::_supportInputs() const {
    return SupportInputs::of(_selectedList(), _state.installed3DGames.value(), _inProgressLists());
}

void ModGameLists::_updateNotSupportLocalApp() {
    TdLog::d(kTag, QStringLiteral("_updateNotSupportLocalApp"));
    // The reader's list, while it is for this catalogue and these listed games.
    PreparedNotSupport prepared = std::exchange(_preparedNotSupport, {});
    if (prepared.games && prepared.catalogue == _state.modList.value().get() &&
        prepared.selected == _selectedList()) {
        _state.notSupportLocalApps = std::move(prepared.games);
        return;
    }
    const CatalogueViews* views = _viewsOfCatalogue();
    _state.notSupportLocalApps = std::make_shared<const std::vector<GameVO>>(
        computeNotSupportApps(_state.modList.value().get(), listedApps(_selectedApps), views));
}

bool ModGameLists::_matchGameBean(const LocalApp& app, const TavrelGameBean& game) {
    return matchesCatalogueGame(app, game);
}

}  // namespace tavrel
