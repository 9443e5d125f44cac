// Replacing a stored file: whatever stands in the way (a full disk, a link,
// a folder, a read-only folder, a damaged old file), the old file and its
// backup are either properly replaced or left exactly as they were, and no
// temporary file stays behind. The full disk and, for root, the read-only
// folder are real: a small tmpfs of the test's own.

#include "StoredFileWrite.h"
#include "TestSupport.h"
#include "Tmpfs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <vector>

using namespace quorvel::test;

namespace {

enum class Obstacle { None, FullDisk, LinkAtPath, FolderAtPath, ReadOnlyFolder, DamagedOldFile };

struct Row {
    const char* name;
    Obstacle obstacle;
    bool saved;
};

void PrintTo(const Row& row, std::ostream* out)
{
    *out << row.name;
}

constexpr const char* kOlder = "{\"version\": 1}";
constexpr const char* kOld = "{\"version\": 2}";
constexpr const char* kNew = "{\"version\": 3, \"text\": \"the host's new text\"}";
constexpr const char* kDamaged = "{\"version\": 2, \"te";

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return in ? bytes.str() : std::string("<unreadable>");
}

void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

bool exists(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

bool isRegular(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// A caller whose folder also holds other people's files (the update
// installer in an installation's root) gives a temporary name of its own.
constexpr const char* kCallersSuffix = ".0123456789abcdef.new";

class ReplaceStoredFile : public ::testing::TestWithParam<std::tuple<Row, bool>> {};

TEST_P(ReplaceStoredFile, ReplacesWholeOrLeavesOldFileAndBackup)
{
    const Row& row = std::get<0>(GetParam());
    const bool callersSuffix = std::get<1>(GetParam());
    TempDir dir;
    const std::string folder = dir.path() + "/data";
    // Root writes into a read-only folder regardless of its mode: only a
    // read-only file system stops it.
    const bool needsDisk = row.obstacle == Obstacle::FullDisk
        || (row.obstacle == Obstacle::ReadOnlyFolder && ::geteuid() == 0);
    std::unique_ptr<Tmpfs> disk;
    if (needsDisk) {
        disk = std::make_unique<Tmpfs>(folder, Tmpfs::Options{3ull << 20});
        if (!disk->mounted())
            GTEST_SKIP() << disk->reason();
    } else {
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    }
    const std::string path = folder + "/Default.json";
    const std::string backup = path + ".bak";
    const std::string outside = dir.path() + "/outside.json";
    writeFile(backup, kOlder);
    writeFile(path, row.obstacle == Obstacle::DamagedOldFile ? kDamaged : kOld);
    // At the helper's own temporary names: someone else's files.
    const std::vector<std::string> othersFiles{path + ".tmp", backup + ".tmp"};
    if (callersSuffix) {
        for (const std::string& file : othersFiles)
            writeFile(file, "someone else's draft");
    }

    switch (row.obstacle) {
    case Obstacle::FullDisk:
        ASSERT_TRUE(disk->fill());
        break;
    case Obstacle::LinkAtPath:
        writeFile(outside, "someone else's file");
        ASSERT_EQ(::unlink(path.c_str()), 0);
        ASSERT_EQ(::symlink(outside.c_str(), path.c_str()), 0);
        break;
    case Obstacle::FolderAtPath:
        ASSERT_EQ(::unlink(path.c_str()), 0);
        ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
        writeFile(path + "/inside", "kept");
        break;
    case Obstacle::ReadOnlyFolder:
        if (disk)
            ASSERT_TRUE(disk->setReadOnly(true));
        else
            ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
        break;
    default:
        break;
    }

    StoredFileWrite how;
    how.backupSuffix = ".bak";
    how.backupWhole = [](const std::string& old) { return old.front() == '{' && old.back() == '}'; };
    if (callersSuffix)
        how.temporarySuffix = kCallersSuffix;
    std::string failure;
    EXPECT_EQ(replaceStoredFile(path, kNew, how, &failure), row.saved) << failure;
    if (!row.saved) {
        EXPECT_FALSE(failure.empty());
    }

    switch (row.obstacle) {
    case Obstacle::None:
        EXPECT_EQ(readFile(path), kNew);
        EXPECT_EQ(readFile(backup), kOld) << "the replaced file is the backup";
        break;
    case Obstacle::LinkAtPath:
        EXPECT_EQ(readFile(outside), "someone else's file") << "the link's target is never written";
        EXPECT_TRUE(isRegular(path)) << "the link is replaced by the file";
        EXPECT_EQ(readFile(path), kNew);
        EXPECT_EQ(readFile(backup), kOlder) << "a link is no backup";
        break;
    case Obstacle::FolderAtPath:
        EXPECT_EQ(readFile(path + "/inside"), "kept");
        EXPECT_EQ(readFile(backup), kOlder);
        break;
    case Obstacle::DamagedOldFile:
        EXPECT_EQ(readFile(path), kNew);
        EXPECT_EQ(readFile(backup), kOlder) << "a damaged file never replaces a good backup";
        break;
    case Obstacle::FullDisk:
        EXPECT_NE(failure.find(std::strerror(ENOSPC)), std::string::npos) << failure;
        [[fallthrough]];
    case Obstacle::ReadOnlyFolder:
        EXPECT_EQ(readFile(path), kOld);
        EXPECT_EQ(readFile(backup), kOlder);
        break;
    }
    EXPECT_FALSE(exists(path + how.temporarySuffix)) << "no temporary file stays behind";
    EXPECT_FALSE(exists(backup + how.temporarySuffix));
    if (callersSuffix) {
        for (const std::string& file : othersFiles)
            EXPECT_EQ(readFile(file), "someone else's draft") << file;
    }
    if (row.obstacle == Obstacle::ReadOnlyFolder && !disk)
        ::chmod(folder.c_str(), 0755);
}

INSTANTIATE_TEST_SUITE_P(Obstacles, ReplaceStoredFile,
                         ::testing::Combine(::testing::Values(Row{"Plain", Obstacle::None, true},
                                                              Row{"FullDisk", Obstacle::FullDisk, false},
                                                              Row{"LinkAtPath", Obstacle::LinkAtPath, true},
                                                              Row{"FolderAtPath", Obstacle::FolderAtPath, false},
                                                              Row{"ReadOnlyFolder", Obstacle::ReadOnlyFolder, false},
                                                              Row{"DamagedOldFile", Obstacle::DamagedOldFile, true}),
                                            ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<Row, bool>>& info) {
                             return std::string(std::get<0>(info.param).name)
                                 + (std::get<1>(info.param) ? "UnderTheCallersTemporaryName" : "");
                         });

// No temporary name at all would make the new bytes' file the old file
// itself, lost before a byte of the new one is on the disk.
TEST(ReplaceStoredFileName, AnEmptyTemporaryNameIsRefusedAndTheOldFileKept)
{
    TempDir dir;
    const std::string path = dir.path() + "/update-journal";
    writeFile(path, kOld);
    StoredFileWrite how;
    how.temporarySuffix.clear();
    std::string failure;
    EXPECT_FALSE(replaceStoredFile(path, kNew, how, &failure));
    EXPECT_NE(failure.find(std::strerror(EINVAL)), std::string::npos) << failure;
    EXPECT_EQ(readFile(path), kOld);
}

// A private file is the user's alone, also when the old one was readable by
// others; any other file keeps the mode it had.
TEST(ReplaceStoredFileMode, PrivateFilesAreTheUsersOtherFilesKeepTheirMode)
{
    TempDir dir;
    const std::string shared = dir.path() + "/global.ini";
    const std::string secret = dir.path() + "/ua.byte";
    writeFile(shared, "old");
    writeFile(secret, "old");
    ASSERT_EQ(::chmod(shared.c_str(), 0640), 0);
    ASSERT_EQ(::chmod(secret.c_str(), 0644), 0);
    StoredFileWrite privateFile;
    privateFile.privateFile = true;
    ASSERT_TRUE(replaceStoredFile(shared, "new"));
    ASSERT_TRUE(replaceStoredFile(secret, "new", privateFile));
    struct stat info {};
    ASSERT_EQ(::stat(shared.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    ASSERT_EQ(::stat(secret.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// Log files: a link at the path never leads the lines to its target, and
// anything but a file is refused at once (a pipe is never waited on).
TEST(OpenLogFile, NeverWritesThroughALinkAndRefusesWhatIsNoFile)
{
    TempDir dir;
    const std::string target = dir.path() + "/target";
    const std::string log = dir.path() + "/debug.log";
    for (bool truncate : {false, true}) {
        SCOPED_TRACE(truncate ? "emptied first" : "appended");
        writeFile(target, "precious");
        ::unlink(log.c_str());
        ASSERT_EQ(::symlink(target.c_str(), log.c_str()), 0);
        const int fd = openLogFile(log, truncate);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "line\n", 5), 5);
        ::close(fd);
        EXPECT_EQ(readFile(target), "precious");
        EXPECT_TRUE(isRegular(log));
        EXPECT_EQ(readFile(log), "line\n");
    }

    const int again = openLogFile(log, false);
    ASSERT_GE(again, 0);
    ASSERT_EQ(::write(again, "more\n", 5), 5);
    ::close(again);
    EXPECT_EQ(readFile(log), "line\nmore\n") << "an existing log is appended to";

    const std::string pipe = dir.path() + "/warning.log";
    const std::string folder = dir.path() + "/critical.log";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    EXPECT_LT(openLogFile(pipe, false), 0);
    EXPECT_LT(openLogFile(folder, false), 0);
}

} // namespace
