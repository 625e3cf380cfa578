#include <gtest/gtest.h>

#include <string>

#include "../manager/mod/mod_files_fixture.h"
#include "facility/archive/zip_reader.h"
#include "facility/digest/crc32.h"

using namespace tavrel;
using namespace tavrel::test;

namespace {

TEST(Crc32, KnownValuesAndPiecewiseEqualsWhole) {
    EXPECT_EQ(Crc32::of("", 0), 0u);
    // 0xCBF43926 is the standard CRC-32 check value for "123456789"; the empty input gives 0.
    EXPECT_EQ(Crc32::of("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(Crc32::of("The quick brown fox jumps over the lazy dog", 43), 0x414FA339u);
    std::string data;
    // i*7 narrowed to char wraps around, giving 1000 bytes of varied content.
    for (int i = 0; i < 1000; ++i) data += static_cast<char>(i * 7);
    // Cuts at 0, near the 8-byte boundary (7, 8, 9), in the middle, and one before the end. The
    // two update calls must combine to the one-shot value.
    for (std::size_t cut : {0, 1, 7, 8, 9, 500, 999}) {
        Crc32 c;
        c.update(data.data(), cut);
        c.update(data.data() + cut, data.size() - cut);
        EXPECT_EQ(c.value(), Crc32::of(data.data(), data.size())) << cut;
    }
}

class ZipReading : public ::testing::Test {
protected:
    std::string native() const { return machine.driveC() + "/a.zip"; }
    MachineBuilder machine;
};

TEST_F(ZipReading, ListsAndStreamsEntriesInChunks) {
    std::string big(300'000, 'x');
    // Every 97th byte is set to the low byte of its index, so the entry is not one repeated byte.
    for (std::size_t i = 0; i < big.size(); i += 97) big[i] = static_cast<char>(i);
    // Names are given with backslashes and come back as "dir/" and "dir/big.bin". The true flag
    // marks "dir" as a folder.
    makeZip(native(), {{"dir", "", true}, {"dir\\big.bin", big}, {"empty", ""}});
    QString error;
    auto reader = ZipReader::open(QStringLiteral("C:\\a.zip"), &error);
    ASSERT_TRUE(reader) << error.toStdString();
    std::vector<ZipEntry> entries;
    ASSERT_TRUE(reader->listEntries(&entries, &error));
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].name, QStringLiteral("dir/"));
    EXPECT_TRUE(entries[0].isFolder);
    EXPECT_EQ(entries[1].name, QStringLiteral("dir/big.bin"));
    EXPECT_FALSE(entries[1].isFolder);
    EXPECT_EQ(entries[1].size, big.size());
    EXPECT_EQ(entries[1].crc, Crc32::of(big.data(), big.size()));
    std::string out;
    int chunks = 0;
    ASSERT_TRUE(reader->stream(
        entries[1], entries[1].size,
        [&](const char* b, std::size_t n) {
            ++chunks;
            out.append(b, n);
            return true;
        },
        &error));
    EXPECT_EQ(out, big);
    // 300000 bytes arriving in more than one callback shows the entry is streamed, not read whole.
    // Returning true from the callback asks for more.
    EXPECT_GT(chunks, 1);
    // An entry that yields more than allowed stops there.
    EXPECT_FALSE(reader->stream(
        entries[1], 1000, [](const char*, std::size_t) { return true; }, &error));
}

TEST_F(ZipReading, DamagedArchivesAreRefused) {
    QString error;
    writeNative(native(), "not a zip at all");
    EXPECT_FALSE(ZipReader::open(QStringLiteral("C:\\a.zip"), &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(ZipReader::open(QStringLiteral("C:\\missing.zip"), &error));
    // Declared sizes that lie: the data stops the stream, not the header.
    makeZip(native(), {{"a", std::string(100'000, 'z')}});
    // The headers now claim 10 bytes while the stored data is 100000.
    patchDeclaredSizes(native(), 10);
    auto reader = ZipReader::open(QStringLiteral("C:\\a.zip"), &error);
    // Refusing at open is acceptable. If it opens, the stream must fail having handed out at most
    // 10 bytes.
    if (reader) {
        std::vector<ZipEntry> entries;
        ASSERT_TRUE(reader->listEntries(&entries, &error));
        std::size_t seen = 0;
        EXPECT_FALSE(reader->stream(
            entries[0], entries[0].size,
            [&](const char*, std::size_t n) {
                seen += n;
                return true;
            },
            &error));
        EXPECT_LE(seen, 10u);
    }
}

}  // namespace
