/*
 * Checks how getSortInfo splits a name into a type and a one-character key, and that
 * stableSortByName orders by type, then key, and otherwise keeps the incoming order. A
 * parameterised suite runs one table row per case. A second test sorts a short list and 96
 * generated records, then checks every adjacent pair with sortInfoLess.
 */
#include "utils/sort_utils.h"

#include <gtest/gtest.h>

#include <QList>
#include <QStringList>
#include <string>
#include <vector>

using namespace tavrel;

namespace {

struct SortCase {
    const char* name;
    QString input;
    int type;
    QString key;
};

// Lets gtest name a failing row by its name field instead of dumping the struct's bytes.
void PrintTo(const SortCase& c, std::ostream* os) { *os << c.name; }

class SortKey : public ::testing::TestWithParam<SortCase> {};

TEST_P(SortKey, GivesTypeAndKey) {
    const SortCase& c = GetParam();
    const SortInfo info = getSortInfo(c.input);
    EXPECT_EQ(info.type, c.type);
    EXPECT_EQ(info.key, c.key) << info.key.toStdString();
}

// Rows expect type 0 for an ASCII letter, keyed by its lowercase form, and type 1 for a Chinese
// character, keyed by its pinyin initial. Everything else gets type 2, keyed by its first UTF-16
// unit lowercased, and the empty name gets an empty key. The row name becomes the test name, so it
// must stay a valid identifier.
INSTANTIATE_TEST_SUITE_P(
    Cases, SortKey,
    ::testing::Values(
        SortCase{"Empty", QString(), 2, QString()},
        SortCase{"UpperLatin", QStringLiteral("Zelda"), 0, QStringLiteral("z")},
        SortCase{"LowerLatin", QStringLiteral("apex"), 0, QStringLiteral("a")},
        SortCase{"Chinese", QStringLiteral("中国"), 1, QStringLiteral("z")},
        SortCase{"ChineseOtherInitial", QStringLiteral("王者"), 1, QStringLiteral("w")},
        SortCase{"Digit", QStringLiteral("1st"), 2, QStringLiteral("1")},
        SortCase{"AccentedLatin", QStringLiteral("Écran"), 2, QStringLiteral("é")},
        // U+1F3AE is D83C DFAE in UTF-16: the key is the lead surrogate.
        SortCase{"Emoji", QStringLiteral("\U0001F3AE pad"), 2, QString(QChar(0xD83C))},
        // Just past the Chinese range.
        SortCase{"PastChineseRange", QString(QChar(0x9FA6)), 2, QString(QChar(0x9FA6))}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(SortUtils, SortsByTypeThenKeyKeepingOrderOfEqualKeys) {
    QStringList names{QStringLiteral("beta"), QStringLiteral("Alpha"), QStringLiteral("1st"),
                      QStringLiteral("中国")};
    stableSortByName(names, [](const QString& n) { return n; });
    // Type decides first, so Latin (0) comes before Chinese (1), which comes before the rest (2),
    // whatever the letters. Alpha before beta shows that case is ignored within a key.
    EXPECT_EQ(names, (QStringList{QStringLiteral("Alpha"), QStringLiteral("beta"),
                                  QStringLiteral("中国"), QStringLiteral("1st")}));

    // Equal type and key: the incoming order stays, whatever the rest of the name. Enough
    // items that an unstable sort would reorder them.
    struct Game {
        QString name;
        int id;
    };
    const QStringList stems{QStringLiteral("zulu"),    QStringLiteral("apple"),
                            QStringLiteral("Avocado"), QStringLiteral("中"),
                            QStringLiteral("almond"),  QStringLiteral("张"),
                            QStringLiteral("Zebra"),   QStringLiteral("9lives")};
    std::vector<Game> games;
    // The suffixes count down from 95, so within one stem a full-name compare would put later ids
    // first: apple86 (id 9) sorts before apple94 (id 1). Only a stable sort by key keeps ids
    // rising. Keys are also shared across stems: apple, Avocado and almond are all type 0, key a.
    for (int i = 0; i < 96; ++i)
        games.push_back({stems[i % stems.size()] + QString::number(95 - i), i});
    stableSortByName(games, [](const Game& g) { return g.name; });
    ASSERT_EQ(games.size(), 96u);
    for (size_t i = 1; i < games.size(); ++i) {
        const SortInfo prev = getSortInfo(games[i - 1].name);
        const SortInfo cur = getSortInfo(games[i].name);
        ASSERT_FALSE(sortInfoLess(cur, prev)) << games[i].name.toStdString();
        if (prev == cur) {
            EXPECT_LT(games[i - 1].id, games[i].id) << games[i].name.toStdString();
        }
    }
}

}  // namespace
