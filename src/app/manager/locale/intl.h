#pragma once

// The message-lookup runtime under the generated catalogues and the accessor class S:
// locale-name canonicalisation, the catalogue registry and the lookup with English fallback.
// Written by hand; everything else in this folder is generated from l10n/.

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

namespace tavrel::intl {

// "C" -> "en_ISO"; "en-us" -> "en_US"; names of at most four characters and names without a
// "-" or "_" at the third or fourth character stay as they are.
QString canonicalizedLocale(const QString& name);

// The part before the separator, in lower case ("de_DE" -> "de"); "invalid" -> "in".
QString shortLocale(const QString& name);

// "zh_Hans_CN" -> "zh_CN": the name without its script subtag, or empty when it has none.
// A locale chosen with a script ("zh" + "Hans" + "CN") must still find the catalogue that is
// named by language and country only.
QString scriptlessLocale(const QString& name);

// The first of: the name, its canonical form, its form without script, its short form,
// "fallback", that `known` accepts; none when it accepts none of them.
std::optional<QString> verifiedLocale(const QString& name,
                                      const std::function<bool(const QString&)>& known);

// One message of a catalogue. A plain message ignores its arguments.
using MessageFn = QString (*)(const QStringList& args);

struct MessageEntry {
    QString key;
    int argumentCount;
    MessageFn fn;
};

// One locale's catalogue: its name and its messages in the order of the data file.
class MessageLookupByLibrary {
public:
    MessageLookupByLibrary(QString localeName, std::vector<MessageEntry> entries);
    virtual ~MessageLookupByLibrary() = default;
    MessageLookupByLibrary(const MessageLookupByLibrary&) = delete;
    MessageLookupByLibrary& operator=(const MessageLookupByLibrary&) = delete;

    const QString& localeName() const { return _localeName; }
    const std::vector<MessageEntry>& entries() const { return _entries; }
    // Null when the key is not in the catalogue.
    const MessageEntry* find(const QString& key) const;

private:
    QString _localeName;
    std::vector<MessageEntry> _entries;
    QHash<QString, int> _index;
};

// The registry of catalogues by locale name, with the lookup that falls back to the English
// default each accessor carries. A catalogue once added stays for the registry's life.
class CompositeMessageLookup {
public:
    using Finder = std::function<const MessageLookupByLibrary*(const QString& name)>;

    bool localeExists(const QString& name) const { return _available.contains(name); }
    // Registers what `find` gives for the name's canonical form under the name and under that
    // canonical form; does nothing when the name is already registered.
    void addLocale(const QString& name, const Finder& find);
    // The catalogue's message for `key` in `localeName`, or `englishDefault` when there is no
    // catalogue for that locale or the key is not in it.
    QString lookupMessage(const QString& englishDefault, const QString& localeName,
                          const QString& key, const QStringList& args);
    // The catalogue that a lookup in `localeName` reads; null when none.
    const MessageLookupByLibrary* catalogueFor(const QString& localeName);
    QStringList registeredNames() const;

private:
    QHash<QString, const MessageLookupByLibrary*> _available;
    // The last resolution of a locale name; kept until the name changes or a catalogue is added.
    QString _lastLocale;
    const MessageLookupByLibrary* _lastLookup = nullptr;
    bool _lastValid = false;
};

// The process-wide registry; null until the first catalogue is registered.
CompositeMessageLookup* messageLookup();
// Creates the process-wide registry when it does not exist yet.
CompositeMessageLookup& initializeInternalMessageLookup();

// The process-wide current locale name: "en_US" until a load sets it. Dates formatted without
// a locale of their own use it too.
QString currentLocale();
void setCurrentLocale(const QString& name);

// The text of `key` in the current locale; `englishDefault` before any catalogue is registered.
QString message(const QString& englishDefault, const QString& key, const QStringList& args = {});

// Emits `localeLoaded` after S::load has switched the catalogue, so that screens re-read
// their texts. Lives for the whole process.
class LocalizationNotifier : public QObject {
    Q_OBJECT
public:
    static LocalizationNotifier& instance();

signals:
    void localeLoaded(const QString& localeName);

private:
    LocalizationNotifier() = default;
};

}  // namespace tavrel::intl
