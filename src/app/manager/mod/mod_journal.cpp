/*
 * Turns a placement journal into JSON text and back. journalBytes writes each member it holds and
 * leaves out optional ones that are unset. parseJournal reads the text under a size cap and a
 * depth cap, then checks owner, format and state before anything else, so a later build's journal
 * is marked foreign without its other members being judged. The lists are read next and the
 * optional tail last, and the first refusal's reason becomes the read's damage, with no journal
 * given.
 */
#include "manager/mod/mod_journal.h"

#include <nlohmann/json.hpp>

#include "utils/json_reader.h"
#include "utils/outside_json.h"

namespace tavrel {

namespace {

using json = nlohmann::ordered_json;

// A journal is an object of lists of texts, numbers and flat objects: three levels at most.
// Anything deeper is refused while it is read, before a value of it is built.
constexpr std::size_t kJournalDepth = 3;

std::string u8(const QString& s) { return s.toStdString(); }

}  // namespace

// Any other state makes parseJournal treat the journal as a later build's rather than as damaged.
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
        // The replaced file's size and crc are written only as a pair, since readTarget refuses a
        // target that has one without the other.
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
    // The format is always written, so a later reader can tell this build's form from its own.
    doc["format"] = j.format;
    if (j.goneAtRemoval) {
        json gone = json::array();
        for (const auto i : *j.goneAtRemoval) gone.push_back(i);
        doc["gone"] = gone;
    }
    return QByteArray::fromStdString(doc.dump());
}

namespace {

// A reason the text is not a journal; nullptr when the part read is sound.
using Refusal = const char*;

// The optional members after the lists. Null is never written, so it is of the wrong kind.
Refusal readTail(const JsonReader& doc, Journal& j) {
    if (doc.has("gameId")) {
        const auto id = doc.integer("gameId");
        if (!id.ok()) return "gameId not a number";
        j.gameId = *id.value;
    }
    if (doc.has("version")) {
        auto version = doc.text("version");
        if (!version.ok()) return "version not a text";
        j.version = std::move(*version.value);
    }
    if (doc.has("archive")) {
        // The digest is a 32-bit value, so anything above 0xFFFFFFFF is refused rather than cut
        // down by the cast.
        const auto archive = doc.natural("archive", 0xFFFFFFFFu);
        if (!archive.ok()) return "archive not a digest";
        j.archive = static_cast<std::uint32_t>(*archive.value);
    }
    // Each index in gone names a target, so the list is never longer than the targets and each
    // entry lies from 0 to targets.size() - 1. With no targets, the size check refuses any
    // non-empty list before that bound is used. readTail runs after readLists because these bounds
    // need the targets already read.
    if (doc.has("gone")) {
        const auto list = doc.array("gone");
        if (!list.ok() || (*list.value)->size() > j.targets.size()) return "gone not a list";
        std::vector<std::size_t> gone;
        for (const auto& i : **list.value) {
            const auto n = jsonNatural(i, j.targets.size() - 1);
            if (!n) return "gone not target numbers";
            gone.push_back(static_cast<std::size_t>(*n));
        }
        j.goneAtRemoval = std::move(gone);
    }
    return nullptr;
}

Refusal readTarget(const json& value, JournalTarget& x) {
    const JsonReader t(value, JsonReader::Nulls::areValues);
    const auto path = t.text("path");
    const auto size = t.natural("size");
    const auto crc = t.natural("crc", 0xFFFFFFFFu);
    const auto existed = t.flag("existed");
    const auto tag = t.flag("tag");
    // All five members are required; one missing or of the wrong kind refuses the whole journal.
    if (!path.ok() || !size.ok() || !crc.ok() || !existed.ok() || !tag.ok())
        return "a target is not path, size, crc, existed and tag";
    x.path = *path.value;
    x.size = *size.value;
    x.crc = static_cast<std::uint32_t>(*crc.value);
    x.existed = *existed.value;
    x.tag = *tag.value;
    // A replaced size and crc come as a pair, and only for a target that existed before placement:
    // existed false with wasSize present is refused.
    if (t.has("wasSize") != t.has("wasCrc")) return "a target has half of what it replaced";
    if (t.has("wasSize")) {
        const auto wasSize = t.natural("wasSize");
        const auto wasCrc = t.natural("wasCrc", 0xFFFFFFFFu);
        if (!wasSize.ok() || !wasCrc.ok() || !x.existed)
            return "a target's replaced size and crc are not numbers";
        x.originalSize = *wasSize.value;
        x.originalCrc = static_cast<std::uint32_t>(*wasCrc.value);
    }
    return nullptr;
}

Refusal readLists(const JsonReader& doc, Journal& j) {
    const auto folders = doc.array("folders");
    const auto targets = doc.array("targets");
    if (!folders.ok() || !targets.ok()) return "folders or targets not lists";
    // Targets may number one more than folders, the extra one being the tag's target. Both caps
    // are checked before any entry is read.
    if ((*folders.value)->size() > kMaxJournalEntries ||
        (*targets.value)->size() > kMaxJournalEntries + 1)
        return "too many entries";
    for (const auto& f : **folders.value) {
        const auto folder = jsonText(f);
        if (!folder) return "a folder is not a text";
        j.folders << *folder;
    }
    for (const auto& t : **targets.value) {
        JournalTarget x;
        if (const Refusal why = readTarget(t, x)) return why;
        j.targets.push_back(std::move(x));
    }
    return nullptr;
}

}  // namespace

JournalRead parseJournal(const QByteArray& bytes) {
    JournalRead r;
    auto refuse = [&r](const char* why) {
        r.damage = QString::fromLatin1(why);
        return r;
    };
    // The byte cap is checked before parsing, so an oversized file costs no JSON work.
    if (static_cast<std::uint64_t>(bytes.size()) > kMaxJournalBytes)
        return refuse("larger than a journal can be");
    const auto read = parseOutsideOrderedJson(bytes, OutsideJsonLimits{kJournalDepth});
    if (!read.ok()) {
        r.damage = QStringLiteral("not a journal: ") + read.error;
        return r;
    }
    const JsonReader doc(*read.value, JsonReader::Nulls::areValues);
    if (!doc.isObject()) return refuse("not a JSON object");
    // The owner is read before most refusals, so a journal that is damaged later on still reports
    // who wrote it.
    if (doc.has("owner")) {
        const auto owner = doc.text("owner");
        if (!owner.ok()) return refuse("owner not a text");
        r.owner = *owner.value;
    }
    Journal j;
    j.owner = r.owner;
    // An absent format means the first form. A format below 1 is refused as damage, not treated as
    // foreign.
    if (doc.has("format")) {
        const auto format = doc.integer("format");
        if (!format.ok() || *format.value < 1) return refuse("format not a number");
        j.format = *format.value;
    }
    // A missing state is damage even in a later build's journal, because this check comes before
    // the foreign one.
    const auto state = doc.text("state");
    if (!state.ok()) return refuse("state missing or not a text");
    j.state = *state.value;
    // A later build's record: what it holds is that build's to judge.
    if (j.format > kJournalFormat || !knownJournalState(j.state)) {
        r.foreign = true;
        r.damage = QStringLiteral("written by a later version (state ") + j.state +
                   QStringLiteral(", form ") + QString::number(j.format) + u')';
        return r;
    }
    const auto installPath = doc.text("installPath");
    const auto modPath = doc.text("modPath");
    if (!installPath.ok() || !modPath.ok()) return refuse("paths missing or not texts");
    j.installPath = *installPath.value;
    j.modPath = *modPath.value;
    if (const Refusal why = readLists(doc, j)) return refuse(why);
    if (const Refusal why = readTail(doc, j)) return refuse(why);
    // The journal is set only when every check has passed, which leaves damage empty.
    r.journal = std::move(j);
    return r;
}

}  // namespace tavrel
