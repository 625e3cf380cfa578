// Locale names, catalogue resolution, the lookup with English fallback, and S::load.

#include <gtest/gtest.h>

#include <QSet>

#include "generated/l10n.h"
#include "generated/messages_all.h"
#include "generated/messages_de.h"
#include "support/qstring_print.h"

namespace tavrel {
namespace {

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
    for (const auto& c : cases) {
        const QString name = QString::fromLatin1(c.name);
        EXPECT_EQ(intl::canonicalizedLocale(name), QString::fromLatin1(c.canonical)) << c.name;
        EXPECT_EQ(intl::shortLocale(name), QString::fromLatin1(c.shortForm)) << c.name;
    }
}

TEST(LocaleNames, ResolutionOrder) {
    const auto knowing = [](QStringList names) {
        return [names](const QString& n) { return names.contains(n); };
    };
    const struct {
        const char* name;
        QStringList known;
        std::optional<QString> expected;
    } cases[] = {
        {"en-us", {"en-us", "en_US", "en"}, QStringLiteral("en-us")},  // the name itself first
        {"en-us", {"en_US", "en"}, QStringLiteral("en_US")},           // then its canonical form
        {"de_DE", {"de", "fallback"}, QStringLiteral("de")},           // then its short form
        {"zh_Hans_CN", {"zh_CN", "zh"}, QStringLiteral("zh_CN")},  // without script before short
        {"pt_BR", {"de", "fallback"}, QStringLiteral("fallback")},
        {"zh_TW", {"de", "en", "zh_CN"}, std::nullopt},
        {"zh_Hant_TW", {"zh_CN"}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(intl::verifiedLocale(QString::fromLatin1(c.name), knowing(c.known)), c.expected)
            << c.name;
    }
}

// A registry of our own, so nothing depends on what other tests loaded.
class CompositeLookup : public ::testing::Test {
protected:
    static QString greet(const QStringList&) { return QStringLiteral("Hallo"); }
    intl::MessageLookupByLibrary german{QStringLiteral("de"),
                                        {{QStringLiteral("greet"), 0, &greet}}};
    intl::CompositeMessageLookup lookup;
    int finds = 0;
    intl::CompositeMessageLookup::Finder finder = [this](const QString& name) {
        ++finds;
        return name == u"de" ? &german : nullptr;
    };
};

TEST_F(CompositeLookup, FallsBackToTheEnglishDefault) {
    lookup.addLocale(QStringLiteral("de"), finder);
    EXPECT_EQ(lookup.lookupMessage("Hello", QStringLiteral("de_DE"), QStringLiteral("greet"), {}),
              u"Hallo");
    EXPECT_EQ(lookup.lookupMessage("Bye", QStringLiteral("de_DE"), QStringLiteral("bye"), {}),
              u"Bye");
    EXPECT_EQ(lookup.lookupMessage("Hello", QStringLiteral("fr"), QStringLiteral("greet"), {}),
              u"Hello");
}

TEST_F(CompositeLookup, RegistersOnceUnderNameAndCanonicalForm) {
    lookup.addLocale(QStringLiteral("de"), finder);
    lookup.addLocale(QStringLiteral("de"), finder);
    EXPECT_EQ(finds, 1);
    EXPECT_EQ(lookup.registeredNames(), QStringList{"de"});
    lookup.addLocale(QStringLiteral("xx"), finder);  // nothing found: nothing registered
    EXPECT_EQ(lookup.registeredNames(), QStringList{"de"});
}

// The kept resolution of a name must not outlive the registration of a catalogue it would find.
TEST_F(CompositeLookup, RegisteringACatalogueRenewsAKeptFailedResolution) {
    lookup.addLocale(QStringLiteral("xx"), finder);
    EXPECT_EQ(lookup.lookupMessage("Hello", QStringLiteral("de_DE"), QStringLiteral("greet"), {}),
              u"Hello");
    lookup.addLocale(QStringLiteral("de"), finder);
    EXPECT_EQ(lookup.lookupMessage("Hello", QStringLiteral("de_DE"), QStringLiteral("greet"), {}),
              u"Hallo");
}

TEST(InitializeMessages, MatchesOnlyNamesThatResolveToACatalogue) {
    EXPECT_TRUE(initializeMessages(QStringLiteral("de_DE")));
    EXPECT_TRUE(intl::messageLookup()->localeExists(QStringLiteral("de")));
    EXPECT_FALSE(intl::messageLookup()->localeExists(QStringLiteral("de_DE")));
    EXPECT_FALSE(initializeMessages(QStringLiteral("zh_TW")));
    EXPECT_FALSE(initializeMessages(QStringLiteral("pt_BR")));
    EXPECT_FALSE(intl::messageLookup()->localeExists(QStringLiteral("zh_TW")));
}

TEST(SLoad, LocaleDecidesTheTextsAndTheCurrentLocaleName) {
    const struct {
        AppLocale locale;
        const char* currentName;
        QString back;  // S::current.str_back() afterwards
    } cases[] = {
        {{"de", "", "DE"}, "de_DE", QString::fromUtf8("Zurück")},
        {{"zh", "", "CN"}, "zh_CN", QString::fromUtf8("返回")},
        {{"zh", "Hans", "CN"}, "zh_Hans_CN", QString::fromUtf8("返回")},
        {{"en", "", ""}, "en", QStringLiteral("Back")},
        {{"fr", "", ""}, "fr", QStringLiteral("Retour")},
        {{"ja", "", "JP"}, "ja_JP", QString::fromUtf8("戻る")},
        {{"ko", "", "KR"}, "ko_KR", QString::fromUtf8("뒤로")},
        {{"es", "", "ES"}, "es_ES", QString::fromUtf8("Atrás")},
        {{"zh", "", "TW"}, "zh_TW", QStringLiteral("Back")},
        {{"zh", "Hant", "TW"}, "zh_Hant_TW", QStringLiteral("Back")},
        {{"pt", "", "BR"}, "pt_BR", QStringLiteral("Back")},
        {{"C", "", ""}, "en_ISO", QStringLiteral("Back")},
        {{"en-us", "", ""}, "en_US", QStringLiteral("Back")},
    };
    for (const auto& c : cases) {
        const QString given = c.locale.toString();
        S::load(c.locale);
        EXPECT_EQ(intl::currentLocale(), QString::fromLatin1(c.currentName)) << given.toStdString();
        EXPECT_EQ(S::current.str_back(), c.back) << given.toStdString();
    }
}

TEST(SLoad, TextFormLoadsLikeTheLocale) {
    S::load(QStringLiteral("de-de"));
    EXPECT_EQ(intl::currentLocale(), u"de_DE");
    EXPECT_EQ(S::current.str_cancel(), u"Abbrechen");
    S::load(QStringLiteral("zh_Hans_CN"));
    EXPECT_EQ(S::current.str_cancel(), QString::fromUtf8("取消"));
}

TEST(SLoad, RegistryHoldsTheMatchedCatalogueName) {
    S::load(AppLocale{"de", "", "DE"});
    const QStringList names = intl::messageLookup()->registeredNames();
    EXPECT_TRUE(names.contains(u"de"));
    EXPECT_FALSE(names.contains(u"de_DE"));
}

TEST(SLoad, ArgumentAccessorsInEnglishAndWithoutCatalogue) {
    for (const AppLocale& locale : {AppLocale{"en", "", "US"}, AppLocale{"pt", "", "BR"}}) {
        S::load(locale);
        SCOPED_TRACE(locale.toString().toStdString());
        EXPECT_EQ(S::current.str_version_number(QStringLiteral("1.2.3")), u"Version Number 1.2.3");
        EXPECT_EQ(S::current.str_welcome_use(QStringLiteral("3D Vantoria")),
                  u"Welcome to 3D Vantoria");
        EXPECT_EQ(S::current.str_install_to(QStringLiteral("2.0")), u"Installable 2.0");
        EXPECT_EQ(S::current.str_update_to(QStringLiteral("2.0")), u"Updatable 2.0");
        EXPECT_EQ(S::current.str_agree_read_privacy_policy(QString()),
                  u"I have read and agree to the ");
        EXPECT_EQ(S::current.str_installing(), QStringLiteral("Installing") + QChar(0x2026));
    }
    S::load(AppLocale{"ja", "", "JP"});
    EXPECT_EQ(S::current.str_welcome_use(QStringLiteral("3D Vantoria")),
              QString::fromUtf8("3D Vantoriaへようこそ"));
}

TEST(SLoad, LaterLoadsSwitchLanguageAndReuseTheBuiltCatalogue) {
    S::load(AppLocale{"de", "", "DE"});
    const intl::MessageLookupByLibrary* german =
        intl::messageLookup()->catalogueFor(intl::currentLocale());
    ASSERT_EQ(german, &messages_de::messages());
    S::load(AppLocale{"fr", "", "FR"});
    EXPECT_EQ(S::current.str_exit(), u"Quitter");
    EXPECT_EQ(S::current.str_updating(), QString::fromUtf8("Mise à jour en cours..."));
    S::load(AppLocale{"de", "", "DE"});
    EXPECT_EQ(S::current.str_exit(), u"Beenden");
    EXPECT_EQ(intl::messageLookup()->catalogueFor(intl::currentLocale()), german);
}

TEST(SLoad, NotifiesAfterTheNewCatalogueIsCurrent) {
    S::load(AppLocale{"en", "", "US"});
    QStringList seen;
    QObject receiver;
    QObject::connect(&S::notifier(), &intl::LocalizationNotifier::localeLoaded, &receiver,
                     [&](const QString& name) { seen << name + u'=' + S::current.str_exit(); });
    S::load(AppLocale{"ko", "", "KR"});
    S::load(AppLocale{"pt", "", "BR"});
    EXPECT_EQ(seen, (QStringList{QString::fromUtf8("ko_KR=종료"), QStringLiteral("pt_BR=Quit")}));
}

TEST(AppLocalizationDelegateTest, SupportedLocalesAndLanguages) {
    const AppLocalizationDelegate delegate;
    QStringList names;
    for (const AppLocale& l : delegate.supportedLocales()) names << l.toString();
    EXPECT_EQ(names, (QStringList{"en", "de", "es", "fr", "ja", "ko", "zh_CN"}));

    const struct {
        AppLocale locale;
        bool supported;
    } cases[] = {
        {{"de", "", "DE"}, true},  {{"zh", "Hant", "TW"}, true}, {{"zh", "", "TW"}, true},
        {{"es", "", "MX"}, true},  {{"pt", "", "BR"}, false},    {{"de-de", "", "US"}, false},
        {{"iw", "", "IL"}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(delegate.isSupported(c.locale), c.supported) << c.locale.toString().toStdString();
    }
    EXPECT_FALSE(delegate.shouldReload(delegate));
    delegate.load(AppLocale{"es", "", "ES"});
    EXPECT_EQ(S::current.str_confirm(), u"Confirmar");
}

}  // namespace
}  // namespace tavrel
