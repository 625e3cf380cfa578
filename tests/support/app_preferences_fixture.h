#pragma once

// The app's preference file inside a test machine, for the edition Dimension holds now.
#include <filesystem>
#include <fstream>
#include <string>

#include "edition/flavors.h"
#include "manager/database/sp.h"
#include "support/machine_fixture.h"

namespace tavrel::test {

// Writes `json` as the preference file of the edition's application-support folder.
inline void writeStoredPreferences(const MachineBuilder& machine, const std::string& json) {
    const std::string dir = machine.profile() + "/AppData/Roaming/" +
                            F::windowsRoamingBrandSubPath().toStdString() + "/" +
                            F::selfWindowTitle().toStdString();
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/" + PreferenceStore::kFileName) << json;
}

}  // namespace tavrel::test
