// Locale names, catalogue resolution, the lookup with English fallback, and S::load.

#include <gtest/gtest.h>

#include <QSet>

#include "generated/l10n.h"
#include "generated/messages_all.h"
#include "generated/messages_de.h"
#include "support/qstring_print.h"

namespace tavrel {
namespace {

// The rows set the two functions against each other. "C" canonicalizes to "en_ISO" while its short
// form stays "C". "fil-ph" becomes "fil_PH". "EN" keeps its case in canonical form but shortens to
// "en". "invalid" shortens to "in", while "english" stays whole.
TEST(LocaleNames, CanonicalAndShortForms) {
    const struct {
        const char* name;
        const char* canonical;
        const char* shortForm;
    } cases[] = {
        {"C", "en_ISO", "C"},
        {"en-us", "en_US", "en"},
        {"zh_Hans_CN", "zh_Hans_CN", "zh"},
        {"de_DE", "de_DE", "de"},
        {"de", "de", "de"},
        {"EN", "EN", "en"},
        {"fil-ph", "fil_PH", "fil"},
        {"en_ISO", "en_ISO", "en"},
        {"english", "english", "english"},
        {"invalid", "invalid", "in"},
        {"zh_Hant", "zh_Hant", "zh"},
    };
    // Both functions see the same name, and the name is streamed so a failing row can be told
    // apart.
    for (const auto& c : cases) {
        const QString name = QString::fromLatin1(c.name);
        EXPECT_EQ(intl::canonicalizedLocale(name), QString::fromLatin1(c.canonical)) << c.name;
        EXPECT_EQ(intl::shortLocale(name), QString::fromLatin1(c.shortForm)) << c.name;
    }
}

// verifiedLocale asks the predicate about one candidate after another and returns the first it
// knows, or nullopt if it knows none. The rows fix the order: the name itself, its canonical form,
// the form without script, its short form, and then "fallback". zh_TW and zh_Hant_TW get nullopt
// even though "en" or "zh_CN" are known, because neither is among their candidates.
TEST(LocaleNames, ResolutionOrder) {
    // Turns a fixed list into the predicate. The list is captured by value, so the returned lambda
    // stays valid after the call.
    const auto knowing = [](QStringList names) {
        return [names](const QString& n) { return names.contains(n); };
    };
    const struct {
        const char* name;
        QStringList known;
        std::optional<QString> expected;
    } cases[] = {
        {"en-us",
         {QStringLiteral("en-us"), QStringLiteral("en_US"), QStringLiteral("en")},
         QStringLiteral("en-us")},  // the name itself first
        {"en-us",
         {QStringLiteral("en_US"), QStringLiteral("en")},
         QStringLiteral("en_US")},  // then its canonical form
        {"de_DE",
         {QStringLiteral("de"), QStringLiteral("fallback")},
         QStringLiteral("de")},  // then its short form
        {"zh_Hans_CN",
         {QStringLiteral("zh_CN"), QStringLiteral("zh")},
         QStringLiteral("zh_CN")},  // without script before short
        {"pt_BR", {QStringLiteral("de"), QStringLiteral("fallback")}, QStringLiteral("fallback")},
        {"zh_TW",
         {QStringLiteral("de"), QStringLiteral("en"), QStringLiteral("zh_CN")},
         std::nullopt},
        {"zh_Hant_TW", {QStringLiteral("zh_CN")}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(intl::verifiedLocale(QString::fromLatin1(c.name), knowing(c.known)), c.expected)
            << c.name;
    }
}

// A registry of our own, so nothing depends on what other tests loaded.
class CompositeLookup : public ::testing::Test {
protected:
    // The catalogue's only message. It ignores its arguments and always answers with the German
    // text.
    static QString greet(const QStringList&) { return QStringLiteral("Hallo"); }
    intl::MessageLookupByLibrary german{QStringLiteral("de"),
                                        {{QStringLiteral("greet"), 0, &greet}}};
    // The fixture is built anew for each test, so this lookup starts empty and shares nothing with
    // the global registry.
    intl::CompositeMessageLookup lookup;
    int finds = 0;
    // Counts its calls so a test can see whether addLocale asked again. It finds a catalogue only
    // for "de".
    intl::CompositeMessageLookup::Finder finder = [this](const QString& name) {
        ++finds;
        return name == u"de" ? &german : nullptr;
    };
};

// lookupMessage takes the English text, the locale, the message name and the arguments. de_DE
// reaches the "de" catalogue. A message name that catalogue lacks returns the English text as
// given, and a locale with no catalogue, such as "fr", does the same.
TEST_F(CompositeLookup, FallsBackToTheEnglishDefault) {
    lookup.addLocale(QStringLiteral("de"), finder);
    EXPECT_EQ(lookup.lookupMessage(QStringLiteral("Hello"), QStringLiteral("de_DE"),
                                   QStringLiteral("greet"), {}),
              u"Hallo");
    EXPECT_EQ(lookup.lookupMessage(QStringLiteral("Bye"), QStringLiteral("de_DE"),
                                   QStringLiteral("bye"), {}),
              u"Bye");
    EXPECT_EQ(lookup.lookupMessage(QStringLiteral("Hello"), QStringLiteral("fr"),
                                   QStringLiteral("greet"), {}),
              u"Hello");
}

// A second addLocale for an already registered name does not call the finder again. A name for
// which the finder returns null leaves the registry unchanged.
TEST_F(CompositeLookup, RegistersOnceUnderNameAndCanonicalForm) {
    lookup.addLocale(QStringLiteral("de"), finder);
    lookup.addLocale(QStringLiteral("de"), finder);
    EXPECT_EQ(finds, 1);
    EXPECT_EQ(lookup.registeredNames(), QStringList{QStringLiteral("de")});
    lookup.addLocale(QStringLiteral("xx"), finder);  // nothing found: nothing registered
    EXPECT_EQ(lookup.registeredNames(), QStringList{QStringLiteral("de")});
}

// The kept resolution of a name must not outlive the registration of a catalogue it would find.
TEST_F(CompositeLookup, RegisteringACatalogueRenewsAKeptFailedResolution) {
    lookup.addLocale(QStringLiteral("xx"), finder);
    EXPECT_EQ(lookup.lookupMessage(QStringLiteral("Hello"), QStringLiteral("de_DE"),
                                   QStringLiteral("greet"), {}),
              u"Hello");
    // The lookup above failed for de_DE while only "xx" was tried. If that kept result were not
    // dropped when "de" is registered, the next lookup would still answer "Hello".
    lookup.addLocale(QStringLiteral("de"), finder);
    EXPECT_EQ(lookup.lookupMessage(QStringLiteral("Hello"), QStringLiteral("de_DE"),
                                   QStringLiteral("greet"), {}),
              u"Hallo");
}

// Uses the global registry. de_DE succeeds but is held under the catalogue name "de" only. zh_TW
// fails although a zh_CN catalogue exists, and neither failure registers the requested name.
TEST(InitializeMessages, MatchesOnlyNamesThatResolveToACatalogue) {
    EXPECT_TRUE(initializeMessages(QStringLiteral("de_DE")));
    EXPECT_TRUE(intl::messageLookup()->localeExists(QStringLiteral("de")));
    EXPECT_FALSE(intl::messageLookup()->localeExists(QStringLiteral("de_DE")));
    EXPECT_FALSE(initializeMessages(QStringLiteral("zh_TW")));
    EXPECT_FALSE(initializeMessages(QStringLiteral("pt_BR")));
    EXPECT_FALSE(intl::messageLookup()->localeExists(QStringLiteral("zh_TW")));
}

// The current locale name is built from language, script and country, joined by underscores, and
// "C" becomes "en_ISO". fr gets French with no country at all. zh_TW, zh_Hant_TW and pt_BR fall
// back to English although the delegate calls zh_TW supported.
TEST(SLoad, LocaleDecidesTheTextsAndTheCurrentLocaleName) {
    const struct {
        AppLocale locale;
        const char* currentName;
        QString back;  // S::current.str_back() afterwards
    } cases[] = {
        {{QStringLiteral("de"), QStringLiteral(""), QStringLiteral("DE")},
         "de_DE",
         QString::fromUtf8("Zurück")},
        {{QStringLiteral("zh"), QStringLiteral(""), QStringLiteral("CN")},
         "zh_CN",
         QString::fromUtf8("返回")},
        {{QStringLiteral("zh"), QStringLiteral("Hans"), QStringLiteral("CN")},
         "zh_Hans_CN",
         QString::fromUtf8("返回")},
        {{QStringLiteral("en"), QStringLiteral(""), QStringLiteral("")},
         "en",
         QStringLiteral("Back")},
        {{QStringLiteral("fr"), QStringLiteral(""), QStringLiteral("")},
         "fr",
         QStringLiteral("Retour")},
        {{QStringLiteral("ja"), QStringLiteral(""), QStringLiteral("JP")},
         "ja_JP",
         QString::fromUtf8("戻る")},
        {{QStringLiteral("ko"), QStringLiteral(""), QStringLiteral("KR")},
         "ko_KR",
         QString::fromUtf8("뒤로")},
        {{QStringLiteral("es"), QStringLiteral(""), QStringLiteral("ES")},
         "es_ES",
         QString::fromUtf8("Atrás")},
        {{QStringLiteral("zh"), QStringLiteral(""), QStringLiteral("TW")},
         "zh_TW",
         QStringLiteral("Back")},
        {{QStringLiteral("zh"), QStringLiteral("Hant"), QStringLiteral("TW")},
         "zh_Hant_TW",
         QStringLiteral("Back")},
        {{QStringLiteral("pt"), QStringLiteral(""), QStringLiteral("BR")},
         "pt_BR",
         QStringLiteral("Back")},
        {{QStringLiteral("C"), QStringLiteral(""), QStringLiteral("")},
         "en_ISO",
         QStringLiteral("Back")},
        {{QStringLiteral("en-us"), QStringLiteral(""), QStringLiteral("")},
         "en_US",
         QStringLiteral("Back")},
    };
    // The rows load one after another in one process, so each row also proves that the previous
    // language is fully replaced.
    for (const auto& c : cases) {
        const QString given = c.locale.toString();
        S::load(c.locale);
        EXPECT_EQ(intl::currentLocale(), QString::fromLatin1(c.currentName)) << given.toStdString();
        EXPECT_EQ(S::current.str_back(), c.back) << given.toStdString();
    }
}

// The text form is canonicalized before loading: "de-de" becomes the current name "de_DE".
TEST(SLoad, TextFormLoadsLikeTheLocale) {
    S::load(QStringLiteral("de-de"));
    EXPECT_EQ(intl::currentLocale(), u"de_DE");
    EXPECT_EQ(S::current.str_cancel(), u"Abbrechen");
    S::load(QStringLiteral("zh_Hans_CN"));
    EXPECT_EQ(S::current.str_cancel(), QString::fromUtf8("取消"));
}

// The registry keeps the name of the catalogue that matched ("de"), not the requested de_DE.
TEST(SLoad, RegistryHoldsTheMatchedCatalogueName) {
    S::load(AppLocale{QStringLiteral("de"), QStringLiteral(""), QStringLiteral("DE")});
    const QStringList names = intl::messageLookup()->registeredNames();
    EXPECT_TRUE(names.contains(u"de"));
    EXPECT_FALSE(names.contains(u"de_DE"));
}

// English and a locale without a catalogue give the same English texts, with the argument put in
// place. An empty argument leaves the text ending in "the ". Japanese, loaded after the loop, puts
// the argument before the text.
TEST(SLoad, ArgumentAccessorsInEnglishAndWithoutCatalogue) {
    for (const AppLocale& locale :
         {AppLocale{QStringLiteral("en"), QStringLiteral(""), QStringLiteral("US")},
          AppLocale{QStringLiteral("pt"), QStringLiteral(""), QStringLiteral("BR")}}) {
        S::load(locale);
        SCOPED_TRACE(locale.toString().toStdString());
        EXPECT_EQ(S::current.str_version_number(QStringLiteral("1.2.3")), u"Version Number 1.2.3");
        EXPECT_EQ(S::current.str_welcome_use(QStringLiteral("3D Vantoria")),
                  u"Welcome to 3D Vantoria");
        EXPECT_EQ(S::current.str_install_to(QStringLiteral("2.0")), u"Installable 2.0");
        EXPECT_EQ(S::current.str_update_to(QStringLiteral("2.0")), u"Updatable 2.0");
        EXPECT_EQ(S::current.str_agree_read_privacy_policy(QString()),
                  u"I have read and agree to the ");
        // U+2026 is the single-character horizontal ellipsis, not three dots.
        EXPECT_EQ(S::current.str_installing(), QStringLiteral("Installing") + QChar(0x2026));
    }
    S::load(AppLocale{QStringLiteral("ja"), QStringLiteral(""), QStringLiteral("JP")});
    EXPECT_EQ(S::current.str_welcome_use(QStringLiteral("3D Vantoria")),
              QString::fromUtf8("3D Vantoriaへようこそ"));
}

// catalogueFor hands back the generated messages_de object itself. After a switch to French and
// back, the same object is returned, so nothing was rebuilt.
TEST(SLoad, LaterLoadsSwitchLanguageAndReuseTheBuiltCatalogue) {
    S::load(AppLocale{QStringLiteral("de"), QStringLiteral(""), QStringLiteral("DE")});
    const intl::MessageLookupByLibrary* german =
        intl::messageLookup()->catalogueFor(intl::currentLocale());
    ASSERT_EQ(german, &messages_de::messages());
    S::load(AppLocale{QStringLiteral("fr"), QStringLiteral(""), QStringLiteral("FR")});
    EXPECT_EQ(S::current.str_exit(), u"Quitter");
    EXPECT_EQ(S::current.str_updating(), QString::fromUtf8("Mise à jour en cours..."));
    S::load(AppLocale{QStringLiteral("de"), QStringLiteral(""), QStringLiteral("DE")});
    EXPECT_EQ(S::current.str_exit(), u"Beenden");
    EXPECT_EQ(intl::messageLookup()->catalogueFor(intl::currentLocale()), german);
}

// The handler reads S::current when the signal arrives. "ko_KR=종료" therefore shows the Korean
// catalogue was already current when localeLoaded fired. pt_BR, which has no catalogue, still
// notifies and reads English.
TEST(SLoad, NotifiesAfterTheNewCatalogueIsCurrent) {
    S::load(AppLocale{QStringLiteral("en"), QStringLiteral(""), QStringLiteral("US")});
    QStringList seen;
    QObject receiver;
    QObject::connect(&S::notifier(), &intl::LocalizationNotifier::localeLoaded, &receiver,
                     [&](const QString& name) { seen << name + u'=' + S::current.str_exit(); });
    S::load(AppLocale{QStringLiteral("ko"), QStringLiteral(""), QStringLiteral("KR")});
    S::load(AppLocale{QStringLiteral("pt"), QStringLiteral(""), QStringLiteral("BR")});
    EXPECT_EQ(seen, (QStringList{QString::fromUtf8("ko_KR=종료"), QStringLiteral("pt_BR=Quit")}));
}

// isSupported goes by language alone. zh_TW and es_MX count as supported although they are missing
// from supportedLocales. pt and iw do not, and neither does a language written as "de-de".
TEST(AppLocalizationDelegateTest, SupportedLocalesAndLanguages) {
    const AppLocalizationDelegate delegate;
    QStringList names;
    for (const AppLocale& l : delegate.supportedLocales()) names << l.toString();
    EXPECT_EQ(names, (QStringList{QStringLiteral("en"), QStringLiteral("de"), QStringLiteral("es"),
                                  QStringLiteral("fr"), QStringLiteral("ja"), QStringLiteral("ko"),
                                  QStringLiteral("zh_CN")}));

    const struct {
        AppLocale locale;
        bool supported;
    } cases[] = {
        {{QStringLiteral("de"), QStringLiteral(""), QStringLiteral("DE")}, true},
        {{QStringLiteral("zh"), QStringLiteral("Hant"), QStringLiteral("TW")}, true},
        {{QStringLiteral("zh"), QStringLiteral(""), QStringLiteral("TW")}, true},
        {{QStringLiteral("es"), QStringLiteral(""), QStringLiteral("MX")}, true},
        {{QStringLiteral("pt"), QStringLiteral(""), QStringLiteral("BR")}, false},
        {{QStringLiteral("de-de"), QStringLiteral(""), QStringLiteral("US")}, false},
        {{QStringLiteral("iw"), QStringLiteral(""), QStringLiteral("IL")}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(delegate.isSupported(c.locale), c.supported) << c.locale.toString().toStdString();
    }
    // A delegate compared with itself asks for no reload.
    EXPECT_FALSE(delegate.shouldReload(delegate));
    // Loading through the delegate switches S::current, here to Spanish.
    delegate.load(AppLocale{QStringLiteral("es"), QStringLiteral(""), QStringLiteral("ES")});
    EXPECT_EQ(S::current.str_confirm(), u"Confirmar");
}

}  // namespace
}  // namespace tavrel
