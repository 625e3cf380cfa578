// The seven built-in catalogues: keys, order, argument messages and the English texts.

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <vector>

#include "generated/messages_all.h"
#include "generated/messages_de.h"
#include "generated/messages_en.h"
#include "generated/messages_es.h"
#include "generated/messages_fr.h"
#include "generated/messages_ja.h"
#include "generated/messages_ko.h"
#include "generated/messages_zh_CN.h"
#include "support/qstring_print.h"

namespace tavrel {
namespace {

using intl::MessageLookupByLibrary;

// Built once, on the first call, from adjacent literal pieces that are split on single spaces;
// each piece must end with a space, or two keys would merge into one word and the size check of
// 153 would fail. The list holds intl_end first and gives the exact order that every catalogue's
// entries are compared against.
const QStringList& expectedKeys() {
    static const QStringList keys =
        QStringLiteral(
            "intl_end str_2d_game_mode str_2d_to_3d_notice str_2d_video str_3d_app_desc "
            "str_3d_component "
            "str_3d_component_desc str_3d_component_uninstall_failed str_3d_game_mode str_3d_model "
            "str_3d_model_ai_generator str_3d_model_viewer str_3d_settings str_3d_status "
            "str_3d_video "
            "str_3d_video_player str_3d_video_sbs str_actions str_adjust_3d_depth "
            "str_adjust_3d_strength "
            "str_agree_read_privacy_policy str_agree_read_user_agreement str_app_name "
            "str_auto_config_completed str_auto_config_failed str_auto_quality_config str_back "
            "str_cancel "
            "str_check_updates str_click_to_update str_collapse str_component_reinstall_failed "
            "str_component_update_failed str_config_download_failed str_config_error "
            "str_config_reinstall_failed str_config_update_needed str_configuring str_confirm "
            "str_continue "
            "str_converted_3d_games str_copy_failed str_current_version str_data_load_failed "
            "str_default_settings str_download_install str_download_update str_downloading "
            "str_enter_3d_world str_exit str_exit_to_install str_expand str_extra_quality_settings "
            "str_features str_game str_game_info str_game_install_status str_game_no_3d_support "
            "str_game_not_installed str_game_not_started_3d str_game_quality str_game_running "
            "str_graphics_update_failed "
            "str_harvale_video_3d str_in_game_3d_adjustment str_install_3d_component "
            "str_install_channel "
            "str_install_path str_install_to str_install_update str_installed str_installed_games "
            "str_installing str_launch_game str_loading str_local_game str_main_app "
            "str_manual_config "
            "str_manual_config_needed str_mod_download_failed str_mod_install_failed str_my_games "
            "str_native_3d str_native_3d_game str_native_3d_game_tips str_network_load_failed "
            "str_no_config_needed str_no_games str_no_version str_no_videos str_not_configured "
            "str_not_installed str_not_tavrel_3d str_official str_open str_origin_3d_config_tips "
            "str_overview str_overview_3d str_placement_clear str_placement_clear_confirm "
            "str_placement_clear_running "
            "str_placement_cleared str_placement_cleared_left str_placement_cleared_moved "
            "str_placement_moved_to str_placement_needs_attention "
            "str_placement_not_checked str_placement_not_placed str_privacy_policy "
            "str_quality_not_completed "
            "str_ready_3d "
            "str_reconfiguring str_reinstall_3d_component str_reinstall_config str_reinstalling "
            "str_remove_from_list str_run_mode str_sbs_format_only_notice str_search_videos "
            "str_searching_game str_select_video_format str_set_as_2d str_set_as_3d "
            "str_sort_alphabetical "
            "str_sort_by_add_order str_starting_method str_store_url str_target_dir_error "
            "str_third_parties str_to_install str_undefined_format str_uninstall_3d "
            "str_uninstalled_convertible_games str_updatable_3d_component str_updatable_3d_quality "
            "str_updatable_config str_updatable_quality str_update str_update_center "
            "str_update_file_corrupted str_update_to str_update_to_date str_update_version "
            "str_updating "
            "str_updating_config str_user_agreement str_version_number str_video "
            "str_video_already_exists "
            "str_video_delete_tips str_video_not_a_file str_view_solutions str_welcome_use")
            .split(u' ');
    return keys;
}

// Exactly the keys whose entries must report argumentCount 1, listed in catalogue entry order,
// because the test at 356 compares whole lists, order included.
const QStringList kArgumentKeys{
    QStringLiteral("str_agree_read_privacy_policy"),
    QStringLiteral("str_agree_read_user_agreement"),
    QStringLiteral("str_install_to"),
    QStringLiteral("str_placement_cleared_left"),
    QStringLiteral("str_placement_cleared_moved"),
    QStringLiteral("str_placement_moved_to"),
    QStringLiteral("str_update_to"),
    QStringLiteral("str_version_number"),
    QStringLiteral("str_welcome_use"),
};

// The order matches the registry names checked below. Later tests compare these pointers with
// &messages_en::messages(), so each messages() call must return the same object.
std::vector<const MessageLookupByLibrary*> allCatalogues() {
    return {&messages_de::messages(),   &messages_en::messages(), &messages_es::messages(),
            &messages_fr::messages(),   &messages_ja::messages(), &messages_ko::messages(),
            &messages_zh_CN::messages()};
}

// Every entry gets the same one-element argument list, whatever its argumentCount. An unknown key
// yields a "<missing key>" text instead of a null dereference, so a failing expectation prints the
// key.
QString text(const MessageLookupByLibrary& catalogue, const QString& key, const QString& arg = {}) {
    const intl::MessageEntry* entry = catalogue.find(key);
    return entry ? entry->fn({arg}) : QStringLiteral("<missing %1>").arg(key);
}

// The registry must list the seven names in this order, and each lookup must return a catalogue
// that reports the same locale name.
TEST(MessageCatalogues, RegistryNamesEveryCatalogueUnderItsLocaleName) {
    const QStringList expected{QStringLiteral("de"),   QStringLiteral("en"), QStringLiteral("es"),
                               QStringLiteral("fr"),   QStringLiteral("ja"), QStringLiteral("ko"),
                               QStringLiteral("zh_CN")};
    EXPECT_EQ(catalogueNames(), expected);
    for (const QString& name : expected) {
        const MessageLookupByLibrary* catalogue = findGeneratedMessagesFor(name);
        ASSERT_NE(catalogue, nullptr) << name.toStdString();
        EXPECT_EQ(catalogue->localeName(), name);
    }
    // Lookup is by exact name only: a language without its region, like "zh", or a
    // region-qualified name, like "de_DE", finds nothing rather than falling back.
    EXPECT_EQ(findGeneratedMessagesFor(QStringLiteral("zh")), nullptr);
    EXPECT_EQ(findGeneratedMessagesFor(QStringLiteral("de_DE")), nullptr);
}

TEST(MessageCatalogues, EveryCatalogueHoldsAllKeysInOrderWithTheSameArgumentMessages) {
    // 153 counts intl_end as well as the 152 str_ keys.
    ASSERT_EQ(expectedKeys().size(), 153);
    for (const MessageLookupByLibrary* catalogue : allCatalogues()) {
        SCOPED_TRACE(catalogue->localeName().toStdString());
        QStringList keys;
        QStringList argumentKeys;
        // Keys and argument keys are gathered in entry order. For example, a catalogue that
        // swapped two entries, or gave str_update_to no argument, fails one of the list
        // comparisons below.
        for (const intl::MessageEntry& entry : catalogue->entries()) {
            keys << entry.key;
            if (entry.argumentCount == 1) argumentKeys << entry.key;
            EXPECT_TRUE(entry.argumentCount == 0 || entry.argumentCount == 1)
                << entry.key.toStdString();
        }
        EXPECT_EQ(keys, expectedKeys());
        EXPECT_EQ(argumentKeys, kArgumentKeys);
    }
}

TEST(MessageCatalogues, OnlyIntlEndIsEmptyAndTranslationsAreNotLeftInEnglish) {
    const MessageLookupByLibrary& en = messages_en::messages();
    // Texts that rightly read the same as in English: the product name, and German "Video".
    const QStringList sameAsEnglishAllowed{QStringLiteral("str_harvale_video_3d"),
                                           QStringLiteral("str_video")};
    for (const MessageLookupByLibrary* catalogue : allCatalogues()) {
        SCOPED_TRACE(catalogue->localeName().toStdString());
        // intl_end is the one key allowed to produce an empty text.
        EXPECT_EQ(text(*catalogue, QStringLiteral("intl_end")), QString());
        for (const QString& key : expectedKeys()) {
            if (key == u"intl_end") continue;
            // "X" is passed so that argument messages are compared once expanded. Both sides get
            // the same argument, so a translation differs from English only through its own words.
            const QString t = text(*catalogue, key, QStringLiteral("X"));
            EXPECT_FALSE(t.trimmed().isEmpty()) << key.toStdString();
            if (catalogue != &en && !sameAsEnglishAllowed.contains(key)) {
                EXPECT_NE(t, text(en, key, QStringLiteral("X"))) << key.toStdString();
            }
        }
        // Every catalogue, English included, must keep the product name in this text.
        EXPECT_TRUE(text(*catalogue, QStringLiteral("str_harvale_video_3d")).contains(u"Harvale"));
    }
}

// The English texts that are made from the key: words capitalised, 2d/3d/ai upper case.
TEST(MessageCatalogues, EnglishRuleMadeTextsFollowTheirKeys) {
    // 33 keys whose English text is derived from the key itself; the count guards against a piece
    // losing its separating space.
    const QStringList ruleMade =
        QStringLiteral(
            "str_2d_game_mode str_2d_video str_3d_game_mode str_3d_model str_3d_model_ai_generator "
            "str_3d_model_viewer str_3d_video str_3d_video_player str_back str_cancel str_collapse "
            "str_confirm str_continue str_converted_3d_games str_current_version "
            "str_download_update "
            "str_enter_3d_world str_expand str_extra_quality_settings str_game "
            "str_harvale_video_3d "
            "str_install_update str_installed str_installed_games str_launch_game str_my_games "
            "str_native_3d_game str_open str_overview str_update str_update_center "
            "str_user_agreement "
            "str_video")
            .split(u' ');
    ASSERT_EQ(ruleMade.size(), 33);
    for (const QString& key : ruleMade) {
        // mid(4) drops "str_". For example, str_3d_model_ai_generator gives 3d, model, ai,
        // generator, which become "3D Model AI Generator".
        QStringList words = key.mid(4).split(u'_');
        for (QString& w : words) {
            if (w == u"2d" || w == u"3d" || w == u"ai")
                w = w.toUpper();
            else
                w[0] = w[0].toUpper();
        }
        EXPECT_EQ(text(messages_en::messages(), key), words.join(u' ')) << key.toStdString();
    }
    // Because both sides of the loop's check come from the same rule, one fixed expected text here
    // also checks the rule itself.
    EXPECT_EQ(text(messages_en::messages(), QStringLiteral("str_3d_video_player")),
              u"3D Video Player");
}

// Exact strings catch differences the other tests allow: the single ellipsis character after
// "Installing" against three dots after "Configuring", and the trailing spaces of argument
// messages expanded with an empty argument.
TEST(MessageCatalogues, EnglishTableTextsAreExact) {
    const struct {
        const char* key;
        QString expected;
    } cases[] = {
        {"str_installing", QStringLiteral("Installing") + QChar(0x2026)},
        {"str_configuring", QStringLiteral("Configuring...")},
        {"str_in_game_3d_adjustment",
         QStringLiteral("Adjust \"3D Depth\" and \"3D Intensity\" in the game")},
        {"str_3d_app_desc",
         QStringLiteral(
             "Global 2D-to-3D Integration Component with 3D Screen and Camera Driver Support")},
        {"str_sort_by_add_order", QStringLiteral("By addition order (New-Old)")},
        {"str_update_file_corrupted",
         QStringLiteral("Update file corrupted. Please download again.")},
        {"str_agree_read_user_agreement", QStringLiteral("I have read and agree to the ")},
        {"str_version_number", QStringLiteral("Version Number ")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text(messages_en::messages(), QString::fromLatin1(c.key)), c.expected) << c.key;
    }
}

// Where each catalogue puts the argument of the six argument messages.
TEST(MessageCatalogues, ArgumentPositionsPerCatalogue) {
    enum Where { End, Start, Middle };
    const QString arg = QStringLiteral("@ARG@");
    // endsWith is tested first, so a text made of nothing but the argument counts as End.
    const auto whereIn = [&](const QString& t) {
        if (t.endsWith(arg)) return End;
        if (t.startsWith(arg)) return Start;
        return Middle;
    };
    // Both agreement messages put the argument first in Japanese and Korean, inside the sentence
    // in German, and at the end elsewhere.
    const auto agreeWhere = [](const QString& locale) {
        if (locale == u"ja" || locale == u"ko") return Start;
        if (locale == u"de") return Middle;
        return End;
    };
    for (const MessageLookupByLibrary* catalogue : allCatalogues()) {
        const QString loc = catalogue->localeName();
        SCOPED_TRACE(loc.toStdString());
        // These three argument messages end with their argument in every catalogue.
        for (const char* key : {"str_version_number", "str_install_to", "str_update_to"}) {
            EXPECT_EQ(whereIn(text(*catalogue, QString::fromLatin1(key), arg)), End) << key;
        }
        // The welcome message follows the same Japanese and Korean exception as the agreement
        // messages.
        const Where welcome = (loc == u"ja" || loc == u"ko") ? Start : End;
        EXPECT_EQ(whereIn(text(*catalogue, QStringLiteral("str_welcome_use"), arg)), welcome);
        const QString user = text(*catalogue, QStringLiteral("str_agree_read_user_agreement"), arg);
        const QString privacy =
            text(*catalogue, QStringLiteral("str_agree_read_privacy_policy"), arg);
        EXPECT_EQ(whereIn(user), agreeWhere(loc));
        EXPECT_EQ(whereIn(privacy), agreeWhere(loc));
        // The argument must appear exactly once, so a translation neither drops it nor repeats it.
        EXPECT_EQ(user.count(arg), 1);
        // French and Spanish need a different article for each agreement; the others share a text.
        if (loc == u"fr" || loc == u"es") {
            EXPECT_NE(user, privacy);
        } else {
            EXPECT_EQ(user, privacy);
        }
    }
}

TEST(MessageCatalogues, WelcomeInEnglishAndJapanese) {
    // The product name is the argument here; English puts it last and Japanese puts it first,
    // before a fixed suffix.
    const QString product = QStringLiteral("3D Vantoria");
    EXPECT_EQ(text(messages_en::messages(), QStringLiteral("str_welcome_use"), product),
              QStringLiteral("Welcome to 3D Vantoria"));
    EXPECT_EQ(text(messages_ja::messages(), QStringLiteral("str_welcome_use"), product),
              product + QString::fromUtf8("へようこそ"));
}

// The agreement link is shown after the message and the caller passes an empty argument, so
// the message must end in a place where the link's name can follow.
TEST(MessageCatalogues, AgreementMessagesWithEmptyArgumentLeadIntoTheLink) {
    for (const MessageLookupByLibrary* catalogue : allCatalogues()) {
        SCOPED_TRACE(catalogue->localeName().toStdString());
        for (const char* key : {"str_agree_read_user_agreement", "str_agree_read_privacy_policy"}) {
            // The empty argument matches what the caller passes, so what is checked is the bare
            // lead-in text.
            const QString t = text(*catalogue, QString::fromLatin1(key), QString());
            EXPECT_FALSE(t.isEmpty());
            EXPECT_FALSE(t.startsWith(u' ')) << key;
            // No dangling sentence end: the link's name comes next.
            EXPECT_FALSE(t.trimmed().endsWith(u'.')) << key;
            // U+3002 is the ideographic full stop, the sentence end in the Japanese and Chinese
            // catalogues.
            EXPECT_FALSE(t.trimmed().endsWith(QChar(0x3002))) << key;
        }
    }
    // German places the argument in the middle, yet with an empty argument it still ends on a
    // colon and a space, ready for the link's name.
    EXPECT_EQ(
        text(messages_de::messages(), QStringLiteral("str_agree_read_user_agreement"), QString()),
        QString::fromUtf8("Ich habe die folgende Vereinbarung gelesen und stimme zu: "));
}

}  // namespace
}  // namespace tavrel
