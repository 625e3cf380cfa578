#pragma once

// The catalogue steps of the repository's start-up: the HTTP clients, the catalogue load and
// the age test, each forwarding to the repository's own operation. Uninstalling stays the
// hook the mod-files code provides.

#include <QCoroTask>
#include <QString>
#include <QTimeZone>
#include <cstdint>

#include "manager/mod/windows_3d_mod_repo.h"

namespace tavrel {

class CatalogueSteps : public PlaceholderModCatalogueSteps {
public:
    void initHttpClients(Windows3DModRepo& repo) override;
    QCoro::Task<> reloadModList(Windows3DModRepo& repo) override;
    QCoro::Task<> autoCheckAndUpdateMods(Windows3DModRepo& repo) override;
};

// A time in ms since the epoch as the age test logs it: "2026-12-15 21:04:05.123" in the
// given zone (the system's by default).
QString catalogueTimeText(std::int64_t ms, const QTimeZone& zone = QTimeZone::systemTimeZone());

}  // namespace tavrel
