#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

#include "manager/mod/tavrel_list.h"

namespace tavrel {

// What decoding a downloaded catalogue gives: the catalogue, or the reason none was read.
// A pure function of the body, run on a worker.
struct CatalogueRead {
    std::optional<TavrelList> list;
    std::optional<QString> error;
    QString decoded;  // the decoded document's text, cut short, for the trace line
};

// The body as JSON (nesting limited), read in the current format or, failing that, in the
// older one.
CatalogueRead readCatalogue(QByteArray body);

}  // namespace tavrel
