#pragma once

// The game lists the screens show (allSupportGames, notSupportLocalApps), worked out from the
// catalogue, the listed installed games, the installed records and the in-progress lists.
// A catalogue's reader may have worked them out already beside it on a worker; those are
// taken while their inputs are still the current ones. UI thread only.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "manager/mod/catalogue_read.h"
#include "manager/mod/game_support.h"
#include "manager/mod/mod_repo_state.h"
#include "utils/observable.h"

namespace tavrel {

class ModGameLists {
public:
    ModGameLists(ModRepoState& state, const Observable<SharedList<LocalAppPtr>>* selectedApps);

    // A replaced list (or catalogue) of at least this many records is freed on a worker.
    static constexpr std::size_t kReleaseOnWorkerFrom = 1000;

    // Assigns a new catalogue to modList. `views` and `support` are what its reader worked out
    // beside it (null when it did not); they are used when they are for this very list. True
    // when they were.
    bool publishCatalogue(std::shared_ptr<const TavrelList> list,
                          std::shared_ptr<const CatalogueViews> views,
                          std::shared_ptr<PreparedSupport> support);

private:
    friend class Windows3DModRepo;
    friend class ModCatalogueLoader;
    friend class Windows3DModRepoTestPeer;

    // The recomputation listeners (registered once).
    void initObserver();
    void _computeAllSupportGames();
    void _updateNotSupportLocalApp();
    static bool _matchGameBean(const LocalApp& app, const TavrelGameBean& game);
    // The catalogue-only part of the game lists for the current modList (worked out here
    // when the catalogue's reader did not), or null without a catalogue.
    const CatalogueViews* _viewsOfCatalogue();
    // The six in-progress lists, in InProgressGames order.
    std::array<SharedList<TavrelGameBeanPtr>, 6> _inProgressLists() const;
    SharedList<LocalAppPtr> _selectedList() const;  // null without a listed-games source
    // The game lists' inputs as they are now, with copies of the installed records.
    SupportInputs _supportInputs() const;

    ModRepoState& _state;
    const Observable<SharedList<LocalAppPtr>>* _selectedApps;
    std::shared_ptr<const CatalogueViews> _catalogueViews;
    // Counts the views taken, so a list can tell whether it was made from the views now held.
    std::uint64_t _viewsGeneration = 0;
    // The list last published and how it was made: from which views, and which of its places
    // were made anew (the others are those views' records). Unknown for the reader's lists.
    struct MadeList {
        std::weak_ptr<const std::vector<GameVO>> list;
        std::uint64_t views = 0;
        bool known = false;
        std::vector<std::size_t> redone;
    } _lastMade;
    // Whether a new catalogue recomputes the lists at once (the listeners are registered);
    // before that the reader does not work them out.
    bool _listsFollowModList = false;
    // The reader's game lists, from the catalogue's assignment to its first recomputation.
    std::shared_ptr<PreparedSupport> _preparedSupport;
    // The reader's listed games that the catalogue lacks, taken by the recomputation that took
    // the reader's lists, for the catalogue and the listed games it was worked out for.
    struct PreparedNotSupport {
        const TavrelList* catalogue = nullptr;
        SharedList<LocalAppPtr> selected;
        SharedList<GameVO> games;
    } _preparedNotSupport;
    std::vector<Subscription> _subscriptions;
};

}  // namespace tavrel
