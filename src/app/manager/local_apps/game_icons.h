#pragma once

#include <QString>

#include "manager/database/dao/local_app.h"

namespace tavrel {

// Extracts the executable's icon into `folder` + "\" + the sanitised name + ".ico" and sets
// the record's smallIcon and, when a file was written, iconPath. An empty icon is neither
// written nor recorded; a failed write is logged under `tag` and leaves iconPath absent.
void writeGameIcon(const QString& tag, const QString& folder, const QString& name,
                   const QString& exePath, LocalApp& app);

}  // namespace tavrel
