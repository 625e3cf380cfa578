// The generator refuses message data that would give catalogues out of step with each other.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "support/budget.h"

namespace tavrel {
namespace {

// The English reference catalogue that every German case is checked against. Its keys are in
// sorted order, and intl_end has empty text and is named in the config's withoutAccessor list.
// str_welcome_use carries exactly one argument, {productName}.
const char* kGood =
    "{\n  \"intl_end\": \"\",\n  \"str_back\": \"Back\",\n  \"str_welcome_use\": \"Welcome to "
    "{productName}\"\n}\n";

// One generator run. The name is what PrintTo shows and, with spaces turned to underscores, what
// the test is called.
struct GeneratorCase {
    const char* name;
    const char* german;    // l10n/de.json beside the good English file
    const char* expected;  // part of the failure message; empty when generation succeeds
};

// Makes gtest print only the case name for a failing row, instead of the raw bytes of the struct.
void PrintTo(const GeneratorCase& c, std::ostream* os) { *os << c.name; }

class L10nGenerator : public ::testing::TestWithParam<GeneratorCase> {};

TEST_P(L10nGenerator, ChecksTheData) {
    const GeneratorCase& c = GetParam();
    // The generator is run as a cmake script, so a cmake on the PATH is a precondition: without
    // one the test fails rather than skips.
    const QString cmake = QStandardPaths::findExecutable(QStringLiteral("cmake"));
    ASSERT_FALSE(cmake.isEmpty());
    // The generator lives in the source tree beside the test data folder.
    const QString script =
        QDir::cleanPath(QStringLiteral(TAVREL_TEST_DATA_DIR "/../../cmake/l10n.cmake"));
    ASSERT_TRUE(QFile::exists(script));

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Writes one input file into the temporary folder. The folder and all it holds are removed
    // when dir goes out of scope, so runs never see each other's output.
    const auto write = [&](const char* name, const char* content) {
        QFile f(dir.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    };
    // English is the main locale, German the only other one, and intl_end is named as a message
    // with no accessor.
    write(
        "config.json",
        R"({"mainLocale": "en", "supportedLocales": ["en", "de"], "withoutAccessor": ["intl_end"]})");
    write("en.json", kGood);
    write("de.json", c.german);

    QProcess p;
    // The inputs are read from L10N_DIR and the generated sources go to OUT_DIR under the same
    // temporary folder. -P runs the file in cmake's script mode.
    p.start(cmake, {QStringLiteral("-DL10N_DIR=") + dir.path(),
                    QStringLiteral("-DOUT_DIR=") + dir.filePath(QStringLiteral("out")),
                    QStringLiteral("-P"), script});
    // A generator that hangs fails here instead of blocking the suite; the bound is what budgetMs
    // makes of 30000 ms.
    ASSERT_TRUE(p.waitForFinished(tavrel::test::budgetMs(30000)));
    // Both streams are joined so the expected text is found whichever one cmake prints it on.
    const QString output = QString::fromUtf8(p.readAllStandardError() + p.readAllStandardOutput());
    // An empty expected text marks the one case that must succeed.
    if (*c.expected == '\0') {
        EXPECT_EQ(p.exitCode(), 0) << output.toStdString();
        QFile german(dir.filePath(QStringLiteral("out/messages_de.cpp")));
        ASSERT_TRUE(german.open(QIODevice::ReadOnly));
        // Non-ASCII goes in as escapes; a ";" in a text survives the generator's lists.
        EXPECT_TRUE(german.readAll().contains(
            R"(QStringLiteral("Willkommen bei ") + args.value(0) + QStringLiteral("; viel Spa\u00df"))"));
        // A successful run must also produce the shared header, not only the German source.
        EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("out/l10n.h"))));
    } else {
        EXPECT_NE(p.exitCode(), 0);
        // simplified() folds line breaks and repeated spaces into one space, so a message that
        // cmake wraps over several lines still matches the one-line expected text.
        EXPECT_TRUE(output.simplified().contains(QString::fromLatin1(c.expected)))
            << output.toStdString();
        // A refused catalogue must leave no generated German source behind.
        EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("out/messages_de.cpp"))));
    }
}

// Each failing row breaks exactly one rule against kGood: key order, a repeated key, a missing
// key, a renamed argument, a dropped argument, or a second argument. For the dropped argument, the
// message shows {} for the German side.
INSTANTIATE_TEST_SUITE_P(
    Data, L10nGenerator,
    ::testing::Values(
        GeneratorCase{
            "good",
            "{\n  \"intl_end\": \"\",\n  \"str_back\": \"Zur\xc3\xbc"
            "ck\",\n"
            "  \"str_welcome_use\": \"Willkommen bei {productName}; viel Spa\xc3\x9f\"\n}\n",
            ""},
        GeneratorCase{"unsorted",
                      "{\n  \"intl_end\": \"\",\n  \"str_welcome_use\": \"{productName}\",\n  "
                      "\"str_back\": \"x\"\n}\n",
                      "not in sorted order"},
        GeneratorCase{"duplicate",
                      "{\n  \"intl_end\": \"\",\n  \"str_back\": \"x\",\n  \"str_back\": \"y\",\n"
                      "  \"str_welcome_use\": \"{productName}\"\n}\n",
                      "duplicate keys"},
        GeneratorCase{"missing key", "{\n  \"intl_end\": \"\",\n  \"str_back\": \"x\"\n}\n",
                      "does not hold the keys"},
        GeneratorCase{"other argument name",
                      "{\n  \"intl_end\": \"\",\n  \"str_back\": \"x\",\n  \"str_welcome_use\": "
                      "\"{name}\"\n}\n",
                      "argument {name} where l10n/en.json has {productName}"},
        GeneratorCase{"argument lost",
                      "{\n  \"intl_end\": \"\",\n  \"str_back\": \"x\",\n  \"str_welcome_use\": "
                      "\"Willkommen\"\n}\n",
                      "argument {} where l10n/en.json has {productName}"},
        GeneratorCase{"two arguments",
                      "{\n  \"intl_end\": \"\",\n  \"str_back\": \"x\",\n  \"str_welcome_use\": "
                      "\"{a} {productName}\"\n}\n",
                      "at most one argument"}),
    [](const auto& row) {
        // Makes the name usable as a gtest test name, which allows only letters, digits and
        // underscores: "missing key" becomes "missing_key".
        std::string n = row.param.name;
        for (char& ch : n)
            if (ch == ' ') ch = '_';
        return n;
    });

}  // namespace
}  // namespace tavrel
