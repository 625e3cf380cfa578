/*
 * Implements locale-name normalisation and the catalogue registry. verifiedLocale tries a name,
 * then its canonical, scriptless and short forms, then "fallback", against a predicate.
 * CompositeMessageLookup uses it against its own registry to pick a catalogue, and remembers the
 * last pick. message() reads the process-wide registry with the process-wide current locale, and
 * returns the English default at any miss.
 */
#include "manager/locale/intl.h"

#include <QRegularExpression>
#include <utility>

namespace tavrel::intl {

namespace {

// Index of the "-" or "_" that ends the language subtag (third or fourth character), or -1.
qsizetype separatorIndex(const QString& name) {
    // E.g. "en_US" gives 2, "fil-PH" gives 3, "english" gives -1.
    if (name.size() < 3) return -1;
    if (name[2] == u'-' || name[2] == u'_') return 2;
    if (name.size() < 4) return -1;
    if (name[3] == u'-' || name[3] == u'_') return 3;
    return -1;
}

bool isScriptSubtag(QStringView part) {
    if (part.size() != 4) return false;
    for (QChar c : part) {
        // Only ASCII letters pass: "Hans" is a script, "1234" or "Häns" is not.
        if (!c.isLetter() || c.unicode() > 0x7F) return false;
    }
    return true;
}

QString g_currentLocale = QStringLiteral("en_US");
CompositeMessageLookup* g_lookup = nullptr;

}  // namespace

QString canonicalizedLocale(const QString& name) {
    if (name == u"C") return QStringLiteral("en_ISO");
    // Short names such as "en" or "en_U" return unchanged. "en-us" has its separator at 2 and
    // becomes "en" + "_" + "US"; the language part keeps its case.
    if (name.size() <= 4) return name;
    const qsizetype sep = separatorIndex(name);
    if (sep < 0) return name;
    const QString language = name.left(sep);
    QString region = name.mid(sep + 1);
    // A longer tail is a script or something unusual: leave its case alone.
    if (region.size() < 4) region = region.toUpper();
    return language + u'_' + region;
}

QString shortLocale(const QString& name) {
    if (name == u"invalid") return QStringLiteral("in");
    if (name.size() < 2) return name;
    const qsizetype sep = separatorIndex(name);
    // With no separator, "EN" becomes "en" while "english" stays as it is.
    if (sep < 0) return name.size() < 4 ? name.toLower() : name;
    return name.left(sep).toLower();
}

QString scriptlessLocale(const QString& name) {
    // E.g. "zh_Hans_CN" splits into three parts and gives "zh_CN"; "en_US" has two parts and gives
    // empty.
    const QStringList parts = name.split(QRegularExpression(QStringLiteral("[-_]")));
    if (parts.size() != 3 || !isScriptSubtag(parts[1]) || parts[0].isEmpty() ||
        parts[2].isEmpty()) {
        return {};
    }
    return parts[0] + u'_' + parts[2].toUpper();
}

std::optional<QString> verifiedLocale(const QString& name,
                                      const std::function<bool(const QString&)>& known) {
    if (known(name)) return name;
    const QString canonical = canonicalizedLocale(name);
    for (const QString& candidate :
         {canonical, scriptlessLocale(canonical), shortLocale(name), QStringLiteral("fallback")}) {
        // Empty candidates, as scriptlessLocale gives for names without a script, are never passed
        // to known.
        if (!candidate.isEmpty() && known(candidate)) return candidate;
    }
    return std::nullopt;
}

MessageLookupByLibrary::MessageLookupByLibrary(QString localeName,
                                               std::vector<MessageEntry> entries)
    : _localeName(std::move(localeName)), _entries(std::move(entries)) {
    _index.reserve(static_cast<qsizetype>(_entries.size()));
    // QHash::insert overwrites, so when two entries share a key the later one is found.
    for (size_t i = 0; i < _entries.size(); ++i) {
        _index.insert(_entries[i].key, static_cast<int>(i));
    }
}

const MessageEntry* MessageLookupByLibrary::find(const QString& key) const {
    const auto it = _index.constFind(key);
    return it == _index.cend() ? nullptr : &_entries[static_cast<size_t>(*it)];
}

void CompositeMessageLookup::addLocale(const QString& name, const Finder& find) {
    // The first registration of a name wins; a later catalogue for it is ignored.
    if (localeExists(name)) return;
    const QString canonical = canonicalizedLocale(name);
    const MessageLookupByLibrary* catalogue = find(canonical);
    if (!catalogue) return;
    _available.insert(name, catalogue);
    _available.insert(canonical, catalogue);
    // A name that found nothing before may find this catalogue now.
    _lastValid = false;
}

const MessageLookupByLibrary* CompositeMessageLookup::catalogueFor(const QString& localeName) {
    // A null result is cached too, so a locale without catalogue is not re-resolved until
    // addLocale clears _lastValid.
    if (_lastValid && localeName == _lastLocale) return _lastLookup;
    const auto verified =
        verifiedLocale(localeName, [this](const QString& n) { return localeExists(n); });
    _lastLocale = localeName;
    _lastLookup = verified ? _available.value(*verified) : nullptr;
    _lastValid = true;
    return _lastLookup;
}

QString CompositeMessageLookup::lookupMessage(const QString& englishDefault,
                                              const QString& localeName, const QString& key,
                                              const QStringList& args) {
    const MessageLookupByLibrary* catalogue = catalogueFor(localeName);
    if (!catalogue) return englishDefault;
    const MessageEntry* entry = catalogue->find(key);
    if (!entry) return englishDefault;
    return entry->fn(args);
}

QStringList CompositeMessageLookup::registeredNames() const {
    QStringList names = _available.keys();
    // Both the registered names and their canonical forms appear, sorted.
    names.sort();
    return names;
}

CompositeMessageLookup* messageLookup() { return g_lookup; }

CompositeMessageLookup& initializeInternalMessageLookup() {
    if (!g_lookup) g_lookup = new CompositeMessageLookup();  // lives for the whole process
    return *g_lookup;
}

QString currentLocale() { return g_currentLocale; }

void setCurrentLocale(const QString& name) { g_currentLocale = name; }

QString message(const QString& englishDefault, const QString& key, const QStringList& args) {
    CompositeMessageLookup* lookup = messageLookup();
    if (!lookup) return englishDefault;
    return lookup->lookupMessage(englishDefault, g_currentLocale, key, args);
}

LocalizationNotifier& LocalizationNotifier::instance() {
    static auto* notifier = new LocalizationNotifier();  // never destroyed, like the managers
    return *notifier;
}

}  // namespace tavrel::intl
