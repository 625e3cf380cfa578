#include "manager/mod/mod_journal.h"

#include <nlohmann/json.hpp>

#include "utils/outside_json.h"

namespace tavrel {

namespace {

using json = nlohmann::ordered_json;

// A journal is an object of lists of texts, numbers and flat objects: three levels at most.
// Anything deeper is refused while it is read, before a value of it is built.
constexpr std::size_t kJournalDepth = 3;

std::string u8(const QString& s) { return s.toStdString(); }

bool text(const json& o, const char* key, QString* out) {
    const auto it = o.find(key);
    if (it == o.end() || !it->is_string()) return false;
    *out = QString::fromStdString(it->get<std::string>());
    return true;
}

}  // namespace

bool knownJournalState(const QString& state) {
    return state == u"placing" || state == u"placed" || state == u"removing";
}

QByteArray journalBytes(const Journal& j) {
    json doc;
    doc["state"] = u8(j.state);
    doc["installPath"] = u8(j.installPath);
    doc["modPath"] = u8(j.modPath);
    json folders = json::array();
    for (const auto& f : j.folders) folders.push_back(u8(f));
    doc["folders"] = folders;
    json targets = json::array();
    for (const auto& t : j.targets) {
        json o = {{"path", u8(t.path)},
                  {"size", t.size},
                  {"crc", t.crc},
                  {"existed", t.existed},
                  {"tag", t.tag}};
        if (t.originalSize && t.originalCrc) {
            o["wasSize"] = *t.originalSize;
            o["wasCrc"] = *t.originalCrc;
        }
        targets.push_back(std::move(o));
    }
    doc["targets"] = targets;
    if (j.gameId) doc["gameId"] = *j.gameId;
    if (!j.owner.isEmpty()) doc["owner"] = u8(j.owner);
    if (j.archive) doc["archive"] = *j.archive;
    if (!j.version.isEmpty()) doc["version"] = u8(j.version);
    doc["format"] = j.format;
    if (j.goneAtRemoval) {
        json gone = json::array();
        for (const auto i : *j.goneAtRemoval) gone.push_back(i);
        doc["gone"] = gone;
    }
    return QByteArray::fromStdString(doc.dump());
}

JournalRead parseJournal(const QByteArray& bytes) {
    JournalRead r;
    auto refuse = [&r](const char* why) {
        r.damage = QString::fromLatin1(why);
        return r;
    };
    if (static_cast<std::uint64_t>(bytes.size()) > kMaxJournalBytes)
        return refuse("larger than a journal can be");
    const auto read = parseOutsideOrderedJson(bytes, OutsideJsonLimits{kJournalDepth});
    if (!read.ok()) {
        r.damage = QStringLiteral("not a journal: ") + read.error;
        return r;
    }
    const json& doc = *read.value;
    if (!doc.is_object()) return refuse("not a JSON object");
    if (doc.contains("owner") && !text(doc, "owner", &r.owner)) return refuse("owner not a text");
    Journal j;
    j.owner = r.owner;
    if (const auto f = doc.find("format"); f != doc.end()) {
        if (!f->is_number_integer() || f->get<std::int64_t>() < 1)
            return refuse("format not a number");
        j.format = f->get<std::int64_t>();
    }
    if (!text(doc, "state", &j.state)) return refuse("state missing or not a text");
    // A later build's record: what it holds is that build's to judge.
    if (j.format > kJournalFormat || !knownJournalState(j.state)) {
        r.foreign = true;
        r.damage = QStringLiteral("written by a later version (state ") + j.state +
                   QStringLiteral(", form ") + QString::number(j.format) + u')';
        return r;
    }
    if (!text(doc, "installPath", &j.installPath) || !text(doc, "modPath", &j.modPath))
        return refuse("paths missing or not texts");
    const auto folders = doc.find("folders");
    const auto targets = doc.find("targets");
    if (folders == doc.end() || !folders->is_array() || targets == doc.end() ||
        !targets->is_array())
        return refuse("folders or targets not lists");
    if (folders->size() > kMaxJournalEntries || targets->size() > kMaxJournalEntries + 1)
        return refuse("too many entries");
    for (const auto& f : *folders) {
        if (!f.is_string()) return refuse("a folder is not a text");
        j.folders << QString::fromStdString(f.get<std::string>());
    }
    for (const auto& t : *targets) {
        JournalTarget x;
        const auto size = t.is_object() ? t.find("size") : t.end();
        const auto crc = t.is_object() ? t.find("crc") : t.end();
        const auto existed = t.is_object() ? t.find("existed") : t.end();
        const auto tag = t.is_object() ? t.find("tag") : t.end();
        if (!t.is_object() || !text(t, "path", &x.path) || size == t.end() ||
            !size->is_number_unsigned() || crc == t.end() || !crc->is_number_unsigned() ||
            crc->get<std::uint64_t>() > 0xFFFFFFFFu || existed == t.end() ||
            !existed->is_boolean() || tag == t.end() || !tag->is_boolean())
            return refuse("a target is not path, size, crc, existed and tag");
        x.size = size->get<std::uint64_t>();
        x.crc = static_cast<std::uint32_t>(crc->get<std::uint64_t>());
        x.existed = existed->get<bool>();
        x.tag = tag->get<bool>();
        const auto wasSize = t.find("wasSize");
        const auto wasCrc = t.find("wasCrc");
        if ((wasSize == t.end()) != (wasCrc == t.end()))
            return refuse("a target has half of what it replaced");
        if (wasSize != t.end()) {
            if (!wasSize->is_number_unsigned() || !wasCrc->is_number_unsigned() ||
                wasCrc->get<std::uint64_t>() > 0xFFFFFFFFu || !x.existed)
                return refuse("a target's replaced size and crc are not numbers");
            x.originalSize = wasSize->get<std::uint64_t>();
            x.originalCrc = static_cast<std::uint32_t>(wasCrc->get<std::uint64_t>());
        }
        j.targets.push_back(x);
    }
    if (const auto id = doc.find("gameId"); id != doc.end()) {
        if (!id->is_number_integer()) return refuse("gameId not a number");
        j.gameId = id->get<std::int64_t>();
    }
    if (doc.contains("version") && !text(doc, "version", &j.version))
        return refuse("version not a text");
    if (const auto a = doc.find("archive"); a != doc.end()) {
        if (!a->is_number_unsigned() || a->get<std::uint64_t>() > 0xFFFFFFFFu)
            return refuse("archive not a digest");
        j.archive = static_cast<std::uint32_t>(a->get<std::uint64_t>());
    }
    if (const auto g = doc.find("gone"); g != doc.end()) {
        if (!g->is_array() || g->size() > j.targets.size()) return refuse("gone not a list");
        std::vector<std::size_t> gone;
        for (const auto& i : *g) {
            if (!i.is_number_unsigned() || i.get<std::uint64_t>() >= j.targets.size())
                return refuse("gone not target numbers");
            gone.push_back(static_cast<std::size_t>(i.get<std::uint64_t>()));
        }
        j.goneAtRemoval = std::move(gone);
    }
    r.journal = std::move(j);
    return r;
}

}  // namespace tavrel
