// The Epic launcher's two documents on any text, read as the scanner reads them: the
// installation list and a manifest. Reading never crashes, a refusal gives a reason, an
// accepted manifest holds its four members as texts, and the log text of each list entry
// stays within its cap.
#include <QString>
#include <cstdint>
#include <cstdlib>

#include "manager/local_apps/epic_documents.h"
#include "utils/outside_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));

    const tavrel::epic::InstallListRead list = tavrel::epic::readInstallList(text);
    if (list.list.has_value() == !list.error.isEmpty()) std::abort();
    if (list.list) {
        if (!list.list->is_array()) std::abort();
        for (const auto& item : *list.list)
            if (std::size_t(tavrel::jsonExcerpt(item).toUtf8().size()) >
                tavrel::kJsonExcerptBytes + 3)
                std::abort();
    }

    const tavrel::epic::ManifestRead manifest = tavrel::epic::readManifest(text);
    if (manifest.object.has_value() == !manifest.problem.isEmpty()) std::abort();
    if (manifest.object)
        for (const char* key : {"AppName", "InstallLocation", "LaunchExecutable", "DisplayName"})
            if (!(*manifest.object)[key].is_string()) std::abort();
    return 0;
}
