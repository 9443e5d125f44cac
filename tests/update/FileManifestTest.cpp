// The manifest: reading the server's, comparing an installation with it, and
// the client's own scan agreeing with what the update server publishes.

#include "FileManifest.h"
#include "FileTree.h"
#include "TestSupport.h"
#include "UpdateFixture.h"
#include "UpdateReceiver.h"
#include "VersionCheck.h"

#include <util/config-file.h>

#include <gtest/gtest.h>

#include <QCryptographicHash>

#include <filesystem>

namespace fs = std::filesystem;
using namespace quorvel::test;

namespace {

QString md5(const QByteArray& data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex());
}

TEST(Manifest, VerificationListsChangedThenNewFilesAndTheFilesToDelete)
{
    TempDir root("manifest-root");
    writeTree(root.path(), {{"a.dll", "A"},
                            {"c.dll", "C"},
                            {"upper.dll", "U"},
                            {"sub/old.txt", "old"},
                            {"sub/user,file.txt", "a user's file"},
                            {".hidden", "never listed"},
                            {".cache/x", "never listed"},
                            // Owned, but gone from the disk: nothing to compare or delete.
                            {"share/quorvel-live/installed-files.txt",
                             "a.dll\nc.dll\nupper.dll\nsub/old.txt\nsub-link/old.txt\nmissing.dll\n"}});
    // "sub-link/old.txt" is on the owned list and leads to an existing file, yet it must not be
    // deleted: through the link it is only a second name of "sub/old.txt".
    fs::create_directory_symlink(root.path() + "/sub", root.path() + "/sub-link");
    // Against the tree above: a.dll matches, c.dll and upper.dll differ, b.dll and new/deep/d.dll
    // are not on the disk, and sub/old.txt is owned but no longer in the manifest.
    FileHashMap manifest;
    manifest.insert("a.dll", md5("A"));
    manifest.insert("b.dll", md5("B"));
    manifest.insert("c.dll", md5("C2"));
    // A hash that differs in any way never matches.
    manifest.insert("upper.dll", md5("U").toUpper());
    manifest.insert("new/deep/d.dll", md5("D"));

    QVector<QString> updates;
    QVector<QString> deletes;
    proofreadFiles(QString::fromStdString(root.path()), manifest, updates, deletes);

    // The order counts in this comparison: the changed files c.dll and upper.dll come first, then
    // the missing b.dll and new/deep/d.dll, although b.dll sorts before c.dll.
    EXPECT_EQ(updates, (QVector<QString>{"c.dll", "upper.dll", "b.dll", "new/deep/d.dll"}));
    // Only what the installation owns: not the user's file beside it, nor a
    // file reached through a link.
    EXPECT_EQ(deletes, (QVector<QString>{"sub/old.txt"}));
}

// Which manifests an update may go on with, against an installation that
// owns its program, its installer and one library, beside a user's file and
// a folder link that leads out of the root. A manifest cut short may come
// whole when fetched again; one this installation can't take never will.
TEST(Manifest, IsRefusedUnlessItIsWholeAndWritesOnlyWhatTheInstallationOwns)
{
    TempDir root("manifest-root");
    TempDir outside("manifest-outside");
    const std::string ownedList = "Updater\nbin/64bit/QuorvelLive\nbin/64bit/libcastrel.so\n";
    writeTree(root.path(), {{"Updater", "installer"},
                            {"bin/64bit/QuorvelLive", "program"},
                            {"bin/64bit/libcastrel.so", "library"},
                            {"bin/64bit/user.txt", "the user's file"}});
    fs::create_directory_symlink(outside.path(), root.path() + "/link-dir");
    // The link's target doesn't exist, so a check that follows links would take the place for free
    // and let a file be written outside the root.
    fs::create_symlink(outside.path() + "/x", root.path() + "/bin/64bit/linked.so");
    // This hash belongs to none of the files on the disk, and the whole manifest is still usable:
    // the check looks at the form of a hash, not at whether it matches.
    const QByteArray hash = md5("x").toLatin1();
    // The smallest manifest that passes: installer and main program. It ends with a line feed, so
    // that a case can append just the line it is about.
    const QByteArray whole = "Updater," + hash + "\nbin/64bit/QuorvelLive," + hash + "\n";

    constexpr auto Usable = ManifestCheck::Usable;
    constexpr auto Unreadable = ManifestCheck::Unreadable;
    constexpr auto Unfit = ManifestCheck::Unfit;
    // The verdict depends on how a body is broken: the one cut short keeps 10 of 32 hash digits
    // and no line end and is Unreadable, while a complete line with a bad hash or path is Unfit.
    const struct {
        const char* name;
        QByteArray body;
        ManifestCheck::Verdict verdict;
        // The installation's list of its own files; null: none at all.
        const char* owned;
    } cases[] = {
        {"whole", whole, Usable, ownedList.c_str()},
        {"CR LF line ends", "Updater," + hash + "\r\nbin/64bit/QuorvelLive," + hash + "\r\n", Usable, ownedList.c_str()},
        {"a new file and an owned one", whole + "bin/64bit/new.so," + hash + "\nbin/64bit/libcastrel.so," + hash + "\n",
         Usable, ownedList.c_str()},
        {"a line without two fields", whole + "garbage\n", Unfit, ownedList.c_str()},
        {"an empty path after the main program", "Updater," + hash + "\nbin/64bit/QuorvelLive," + hash + "\n,"
             + md5("").toLatin1() + "\nbin/64bit/libcastrel.so," + hash + "\n",
         Unfit, ownedList.c_str()},
        {"a list of owned files with a path leaving the root", whole, Unfit, "Updater\nbin/64bit/QuorvelLive\n../x\n"},
        {"empty", "", Unreadable, ownedList.c_str()},
        {"garbage", "<html><body>Bad Gateway</body></html>\n", Unreadable, ownedList.c_str()},
        {"cut short", whole + "bin/64bit/libcastrel.so," + hash.left(10), Unreadable, ownedList.c_str()},
        {"without the main program", "Updater," + hash + "\n", Unfit, ownedList.c_str()},
        {"without the installer", "bin/64bit/QuorvelLive," + hash + "\n", Unfit, ownedList.c_str()},
        {"upper-case MD5", whole + "bin/64bit/libcastrel.so," + hash.toUpper() + "\n", Unfit, ownedList.c_str()},
        {"no MD5", whole + "bin/64bit/libcastrel.so,\n", Unfit, ownedList.c_str()},
        {"a path leaving the root", whole + "../x.so," + hash + "\n", Unfit, ownedList.c_str()},
        {"an absolute path", whole + "/usr/lib/x.so," + hash + "\n", Unfit, ownedList.c_str()},
        {"through a folder link", whole + "link-dir/evil.txt," + hash + "\n", Unfit, ownedList.c_str()},
        {"a link at the target", whole + "bin/64bit/linked.so," + hash + "\n", Unfit, ownedList.c_str()},
        {"a folder at the target", whole + "bin/64bit," + hash + "\n", Unfit, ownedList.c_str()},
        {"a file under a file", whole + "Updater/x," + hash + "\n", Unfit, ownedList.c_str()},
        {"over a file the installation doesn't own", whole + "bin/64bit/user.txt," + hash + "\n", Unfit,
         ownedList.c_str()},
        {"over the list of owned files", whole + "share/quorvel-live/installed-files.txt," + hash + "\n", Unfit,
         ownedList.c_str()},
        {"an installation without its list", whole, Unfit, nullptr},
        {"an empty list", whole, Unfit, ""},
        {"a list without the installer", whole, Unfit, "bin/64bit/QuorvelLive\nbin/64bit/libcastrel.so\n"},
    };
    const std::string listPath = root.path() + "/share/quorvel-live/installed-files.txt";
    for (const auto& c : cases) {
        // A null list and an empty one are separate cases: the first removes the file the previous
        // case wrote, the second leaves an empty file there. Both make an otherwise whole manifest
        // unfit.
        if (c.owned)
            writeFile(listPath, c.owned);
        else
            fs::remove(listPath);
        const ManifestCheck check = checkManifest(c.body, QString::fromStdString(root.path()));
        EXPECT_EQ(check.verdict, c.verdict) << c.name << ": " << check.reason.toStdString();
        EXPECT_EQ(check.reason.isEmpty(), c.verdict == Usable) << c.name;
        // A refused manifest hands out no files. value() is evaluated for usable bodies only, as a
        // refused one need not parse at all.
        EXPECT_EQ(check.files, c.verdict == Usable ? parseManifest(c.body).value() : FileHashMap()) << c.name;
    }
    EXPECT_TRUE(fs::is_empty(outside.path()));
}

// Files of every size around the read size, hashed one by one and by the
// scan of an installation (several at once), against an MD5 of the whole
// content; what can't be read has no hash.
TEST(Manifest, HashesWholeFilesOfEverySize)
{
    TempDir root("manifest-sizes");
    const int block = 64 * 1024;
    std::string owned;
    FileTree tree;
    FileHashMap expected;
    // Besides the sizes around the 64 KiB block, 55 is the longest content that MD5 pads within a
    // single 64-byte block, and 64 fills one exactly. Size 0 has a hash too, unlike a file that
    // can't be read.
    for (const int size : {0, 1, 55, 64, block - 1, block, block + 1, 3 * block + 17, 5 * 1024 * 1024 + 3}) {
        std::string content(size_t(size), '\0');
        // The pattern repeats every 251 bytes, which doesn't divide 65536, so a block read twice,
        // skipped or swapped changes the hash. Adding the size makes the files differ from their
        // first byte on. The largest product, about 687 million, still fits an int.
        for (int i = 0; i < size; ++i)
            content[size_t(i)] = char((i * 131 + size) % 251);
        const std::string path = "bin/size-" + std::to_string(size);
        tree[path] = content;
        owned += path + "\n";
        expected.insert(QString::fromStdString(path), md5(QByteArray::fromStdString(content)));
    }
    // The list goes into the tree but not into the expected hashes: the scan has to leave it out
    // of its result.
    tree["share/quorvel-live/installed-files.txt"] = owned;
    writeTree(root.path(), tree);
    const QString qRootPath = QString::fromStdString(root.path());

    EXPECT_EQ(scanInstalledFiles(qRootPath), expected);
    for (auto it = expected.constBegin(); it != expected.constEnd(); ++it)
        EXPECT_EQ(fileMd5Hex(qRootPath + QLatin1Char('/') + it.key()), it.value()) << it.key().toStdString();
    EXPECT_EQ(fileMd5Hex(qRootPath + QStringLiteral("/bin")), QString());
    EXPECT_EQ(fileMd5Hex(qRootPath + QStringLiteral("/missing")), QString());
}

TEST(Manifest, TheClientsScanMatchesTheServersManifest)
{
    TempDir root("manifest-root");
    TempDir site("manifest-site");
    // The binary content is given its length, 8, because the string would otherwise end at its
    // leading NUL and be empty.
    writeTree(root.path(), {{"Updater", "installer"},
                            {"bin/64bit/QuorvelLive", "program"},
                            {"bin/64bit/languages/qt_zh_CN.qm", std::string("\0\1binary", 8)},
                            {"data/obs-plugins/文字/两 个.txt", "non-ASCII and a blank"},
                            {"data/empty", ""},
                            {"bin/.lock", "hidden"}});
    fs::create_symlink("QuorvelLive", root.path() + "/bin/64bit/quorvellive-link");
    ASSERT_EQ(runCommand({sourceDir() + "/tools/update-server/make-version", root.path(), site.path(), "2.0.0"}), 0);

    const QByteArray published = QByteArray::fromStdString(readFile(site.path() + "/FileInfo_2.0.0.ini"));
    // Compared byte for byte: order, separators, line ends and the encoding of the non-ASCII name
    // have to agree, not only the set of files.
    EXPECT_EQ(manifestText(listFilesRecursively(QString::fromStdString(root.path()))), published);
    // Seven entries were placed, the hidden file and the link among them, and six are published,
    // so exactly one is left out.
    EXPECT_EQ(parseManifest(published).value().size(), 6);
}

} // namespace

// global.ini's Version/GenerateManifest asks the program to write the
// manifest of its own installation into the data folder.
using GeneratedManifest = InstalledVersion;

TEST_F(GeneratedManifest, IsWrittenOnlyWhenAskedAndReplacesAnOlderOne)
{
    const std::string path = home_.dataFolder() + "/FileInfo_" + currentVersion().toStdString() + ".ini";
    // The new configuration holds no settings, so the first call below finds the key unset, which
    // reads as false. The handle has to be released with config_close().
    config_t* global = config_create((home_.path() + "/global.ini").c_str());
    ASSERT_NE(global, nullptr);

    EXPECT_FALSE(generateManifest(global));
    EXPECT_FALSE(fs::exists(path));

    // Far longer than the new manifest, so that writing over the old file without cutting it would
    // leave a tail of x behind.
    writeFile(path, std::string(100000, 'x') + "\n");
    writeFile(root() + "/bin/64bit/foreign.so", "another program's file");
    config_set_bool(global, "Version", "GenerateManifest", true);
    EXPECT_TRUE(generateManifest(global));
    const QByteArray written = QByteArray::fromStdString(readFile(path));
    // Both sides rest on the client's own scan, so a fault in it could go unseen here; the map
    // built below from the fixture's files is the independent check.
    EXPECT_EQ(written, manifestText(scanInstalledFiles(qRoot())));
    // Every file the installation owns, and nothing else.
    FileTree owned = installedTree(oldFiles_);
    // The list of owned files is part of the tree but not of the manifest; checkManifest() even
    // refuses a manifest that names it.
    owned.erase(kOwnedList);
    FileHashMap expected;
    for (const auto& [path, content] : owned)
        expected.insert(QString::fromStdString(path), md5(QByteArray::fromStdString(content)));
    EXPECT_EQ(parseManifest(written).value(), expected);
    config_close(global);
}
