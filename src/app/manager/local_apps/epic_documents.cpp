/*
 * Parses the launcher's install list and game manifests from text, checking their shape. The
 * install list must be an object whose "InstallationList" is an array, which is moved out. A
 * manifest must be an object with four text members, and is returned whole. Each failure leaves a
 * short text in the result instead.
 */
#include "manager/local_apps/epic_documents.h"

#include "utils/outside_json.h"

namespace tavrel::epic {

namespace {
// Checked in this order; the first one missing or not a text is the one the problem names.
const char* const kManifestMembers[] = {"AppName", "InstallLocation", "LaunchExecutable",
                                        "DisplayName"};
}

InstallListRead readInstallList(const QString& text) {
    InstallListRead out;
    OutsideJson<nlohmann::json> doc = parseOutsideJson(text.toUtf8());
    if (!doc.ok() || !doc.value->is_object()) {
        // The install-list errors begin with a space or a colon, so they read on from text the
        // caller puts before them.
        out.error = QStringLiteral(" is not a JSON object");
        // Only a document rejected for nesting too deep gets the parser's detail added.
        if (doc.tooDeep) out.error += QStringLiteral(" (") + doc.error + u')';
        return out;
    }
    const auto list = doc.value->find("InstallationList");
    if (list == doc.value->end() || !list->is_array()) {
        out.error = QStringLiteral(": \"InstallationList\" is not an array");
        return out;
    }
    // Moved out of the parsed document.
    out.list = std::move(*list);
    return out;
}

ManifestRead readManifest(const QString& text) {
    ManifestRead out;
    OutsideJson<nlohmann::json> doc = parseOutsideJson(text.toUtf8());
    if (!doc.ok()) {
        out.problem =
            doc.tooDeep ? QStringLiteral("not JSON: ") + doc.error : QStringLiteral("not JSON");
        return out;
    }
    if (!doc.value->is_object()) {
        out.problem = QStringLiteral("not an object");
        return out;
    }
    for (const char* key : kManifestMembers) {
        const auto it = doc.value->find(key);
        if (it == doc.value->end() || !it->is_string()) {
            out.problem = QStringLiteral("\"") + QLatin1String(key) +
                          QStringLiteral("\" missing or not a text");
            return out;
        }
    }
    out.object = std::move(*doc.value);
    return out;
}

}  // namespace tavrel::epic
