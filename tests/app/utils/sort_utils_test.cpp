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

void PrintTo(const SortCase& c, std::ostream* os) { *os << c.name; }

class SortKey : public ::testing::TestWithParam<SortCase> {};

TEST_P(SortKey, GivesTypeAndKey) {
    const SortCase& c = GetParam();
    const SortInfo info = getSortInfo(c.input);
    EXPECT_EQ(info.type, c.type);
    EXPECT_EQ(info.key, c.key) << info.key.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SortKey,
    ::testing::Values(SortCase{"Empty", QString(), 2, QString()},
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
    [](const auto& info) { return std::string(info.param.name); });

TEST(SortUtils, SortsByTypeThenKeyKeepingOrderOfEqualKeys) {
    QStringList names{QStringLiteral("beta"), QStringLiteral("Alpha"), QStringLiteral("1st"),
                      QStringLiteral("中国")};
    stableSortByName(names, [](const QString& n) { return n; });
    EXPECT_EQ(names, (QStringList{QStringLiteral("Alpha"), QStringLiteral("beta"),
                                  QStringLiteral("中国"), QStringLiteral("1st")}));

    // Equal type and key: the incoming order stays, whatever the rest of the name.
    struct Game {
        QString name;
        int id;
    };
    std::vector<Game> games{{QStringLiteral("zulu"), 0},   {QStringLiteral("apple"), 1},
                            {QStringLiteral("Avocado"), 2}, {QStringLiteral("almond"), 3},
                            {QStringLiteral("Aardvark"), 4}, {QStringLiteral("中"), 5},
                            {QStringLiteral("张"), 6}};
    stableSortByName(games, [](const Game& g) { return g.name; });
    std::vector<int> order;
    for (const auto& g : games) order.push_back(g.id);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 0, 5, 6}));
}

}  // namespace
