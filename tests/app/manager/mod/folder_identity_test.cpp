// A game folder known by what it is: every way of reaching one folder gives one identity, and
// one key for its records and its lock; other folders, also those whose names differ only in
// case where the file system tells case, give others. The answer is the same whether the file
// system has 128-bit ids or only the older index.

#include "manager/mod/folder_identity.h"

#include <gtest/gtest.h>

#include "manager/mod/deleted_this_run.h"
#include "mod_files_fixture.h"
#include "platform/seam/files.h"
#include "support/seam_guard.h"

using namespace tavrel;
using namespace tavrel::test;

namespace {

class FolderIdentityTest : public ModFilesFixture {
protected:
    void SetUp() override {
        ModFilesFixture::SetUp();
        for (const char* name : {"G", "g", "H"}) fs::create_directories(gameNative(name));
        writeNative(gameNative() + "/game.exe", "EXE");
        aliasDrives();
    }
};

TEST_F(FolderIdentityTest, OneFolderHasOneIdentityWhicheverPathReachesIt) {
    struct Row {
        const char* what;
        QString a, b;
        bool same;
    };
    const std::vector<Row> rows = {
        {"the same text", gameWin(), gameWin(), true},
        {"separators and dots", gameWin(), QStringLiteral("D:/Games//./G/"), true},
        {"another case of the one folder H", QStringLiteral("D:\\Games\\H"),
         QStringLiteral("d:\\GAMES\\h"), true},
        {"a second drive letter", gameWin(), QStringLiteral("E:\\Games\\G"), true},
        {"a folder link above it", gameWin(), QStringLiteral("D:\\Lib\\G"), true},
        {"Wine's drive for the whole tree", gameWin(), viaZ(), true},
        {"two real folders differing in case", gameWin(), gameWin(QStringLiteral("g")), false},
        {"another folder", gameWin(), gameWin(QStringLiteral("H")), false},
        {"the folder's parent", gameWin(), QStringLiteral("D:\\Games"), false},
    };
    for (const bool olderCall : {false, true}) {
        FaultyFiles files;
        files.failFileIdInfo = olderCall;
        test::SeamGuard filesSeam(&platform::setFilesApiForTest, &files);
        for (const Row& r : rows) {
            SCOPED_TRACE(std::string(r.what) + (olderCall ? ", the older call" : ""));
            const FolderIdentityRead a = folderIdentityOf(r.a), b = folderIdentityOf(r.b);
            ASSERT_TRUE(a.identity && b.identity) << a.error << " " << b.error;
            EXPECT_EQ(*a.identity == *b.identity, r.same);
            EXPECT_EQ(a.identity->key() == b.identity->key(), r.same);
            EXPECT_EQ(leadsTo(r.b, *a.identity), r.same);
        }
    }
    // The key keeps the form records were named by, so both kinds are listed alike.
    const QString key = folderIdentityOf(gameWin()).identity->key();
    EXPECT_EQ(key.size(), 32);
    EXPECT_EQ(spellingKey(gameWin()).size(), 32);
    EXPECT_EQ(spellingKey(gameWin()), spellingKey(QStringLiteral("d:/games//G")));
}

TEST_F(FolderIdentityTest, WhatIsNoFolderHasNoIdentity) {
    struct Row {
        const char* what;
        QString path;
        bool missing;  // no folder there, rather than one that cannot be asked now
        std::function<void(FaultyFiles&)> fault = {};
    };
    const std::vector<Row> rows = {
        {"a missing folder", QStringLiteral("D:\\Games\\None"), true},
        {"below a missing folder", QStringLiteral("D:\\None\\G"), true},
        {"a file", QStringLiteral("D:\\Games\\G\\game.exe"), true},
        {"a drive that is not there", QStringLiteral("Q:\\Games\\G"), true},
        {"the empty text", QString(), true},
        {"a folder that cannot be opened now", gameWin(), false,
         [](FaultyFiles& f) { f.failOpenContaining = u"Games\\G"; }},
        {"a volume that is not ready", gameWin(), false,
         [](FaultyFiles& f) { f.failAttributesContaining = u"Games\\G"; }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        FaultyFiles files;
        if (r.fault) r.fault(files);
        test::SeamGuard filesSeam(&platform::setFilesApiForTest, &files);
        const FolderIdentityRead read = folderIdentityOf(r.path);
        filesSeam.restore();
        EXPECT_FALSE(read.identity);
        EXPECT_EQ(read.missing(), r.missing) << read.error;
    }
}

// A file deleted by name under one spelling of its folder is known as deleted under every
// other, and only in that folder.
TEST_F(FolderIdentityTest, AFileDeletedThisRunIsKnownWhicheverPathNamesIt) {
    const FolderIdentity g = *folderIdentityOf(gameWin()).identity;
    deletedThisRun::add(QStringLiteral("E:\\Games\\G\\dxgi.dll"), g);
    struct Row {
        const char* what;
        QString path;
        bool deleted;
    };
    const std::vector<Row> rows = {
        {"the spelling it was deleted under", QStringLiteral("E:\\Games\\G\\dxgi.dll"), true},
        {"the record's spelling", QStringLiteral("D:\\Games\\G\\dxgi.dll"), true},
        {"through a folder link", QStringLiteral("D:\\Lib\\G\\DXGI.dll"), true},
        {"Wine's drive for the tree", viaZ() + QStringLiteral("\\dxgi.dll"), true},
        {"another real folder differing in case", QStringLiteral("D:\\Games\\g\\dxgi.dll"), false},
        {"another name", QStringLiteral("D:\\Games\\G\\dxgi.dll.bak"), false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(deletedThisRun::contains(r.path), r.deleted);
    }
    deletedThisRun::forgetUnder(g);
    EXPECT_FALSE(deletedThisRun::contains(gameWin() + QStringLiteral("\\dxgi.dll")));
}

}  // namespace
