#pragma once

#include <QByteArray>
#include <QString>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "manager/mod/game_support.h"
#include "manager/mod/tavrel_list.h"

namespace tavrel {

class ArrivingBytes;
struct CatalogueViews;
struct PreparedSupport;

// What decoding a downloaded catalogue gives: the catalogue, or the reason none was read.
// A pure function of the body, run on a worker.
struct CatalogueRead {
    std::optional<TavrelList> list;
    std::optional<QString> error;
    QString decoded;  // the decoded document's text, cut short, for the trace line
    // With a catalogue: the game lists' catalogue-only part, and the games as the
    // "searchedModBean" line lists them (name, "|" and useConfigFile, joined by ",").
    std::shared_ptr<const CatalogueViews> views;
    QString gameNames;
    // With inputs to work them out from: the game lists of the catalogue's first
    // recomputation, and its state dump.
    std::shared_ptr<PreparedSupport> support;
    // The parsed document, kept so that freeing its many nodes (a large share of a parse's
    // time) is left to whoever can do it off the road the user waits on.
    std::shared_ptr<const nlohmann::ordered_json> document;
};

// The body as JSON (nesting limited), read in the current format or, failing that, in the
// older one; with what the game lists and the log take from it.
CatalogueRead readCatalogue(QByteArray body);
// The same, with the game lists of the catalogue's first recomputation worked out from
// `lists` when asked to.
struct CatalogueReadInput {
    QByteArray body;
    SupportInputs lists;
    bool prepareLists = true;  // false: only the catalogue, as readCatalogue
    // When set, the body is read from its pieces as they arrive, in place of `body`.
    std::shared_ptr<ArrivingBytes> arriving;
};
CatalogueRead readCatalogueAndLists(CatalogueReadInput input);
// The games as the "searchedModBean" line lists them.
QString catalogueGameNames(const TavrelList& list);

}  // namespace tavrel
