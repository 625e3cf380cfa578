#pragma once

// The catalogue and mod-file steps of the repository's start-up that are built elsewhere
// (HTTP clients, catalogue loading, uninstalling, the periodic check). The placeholder does
// nothing, so `modList` stays none and nothing is uninstalled until a catalogue arrives.

#include <QCoroTask>
#include <vector>

#include "manager/mod/game_support.h"

namespace tavrel {

class Windows3DModRepo;

class ModCatalogueSteps {
public:
    virtual ~ModCatalogueSteps() = default;
    virtual void initHttpClients(Windows3DModRepo& repo) = 0;
    virtual QCoro::Task<> reloadModList(Windows3DModRepo& repo) = 0;
    // Removes the mods and records of the given games, then reloads the records.
    virtual QCoro::Task<> deleteMods(Windows3DModRepo& repo,
                                     std::vector<TavrelGameDaoPtr> records) = 0;
    virtual QCoro::Task<> autoCheckAndUpdateMods(Windows3DModRepo& repo) = 0;
};

class PlaceholderModCatalogueSteps : public ModCatalogueSteps {
public:
    void initHttpClients(Windows3DModRepo&) override {}
    QCoro::Task<> reloadModList(Windows3DModRepo&) override { co_return; }
    QCoro::Task<> deleteMods(Windows3DModRepo& repo,
                             std::vector<TavrelGameDaoPtr> records) override;
    QCoro::Task<> autoCheckAndUpdateMods(Windows3DModRepo&) override { co_return; }
};

}  // namespace tavrel
