// The remembered-accounts file ua.byte: what goes in comes back, what can't
// be read is left alone and never taken for accounts.

#include "RememberedAccounts.h"
#include "QuorvelSettings.h"
#include "SecurityUtil.h"
#include "TestSupport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <sys/stat.h>

using namespace quorvel::test;

namespace {

// Fields without a parameter, such as the token and the flags for autologin, keep whatever a new
// AccountInfo holds; tests set them afterwards.
AccountInfo makeAccount(int type, std::string name, std::string nickname = {}, bool isDefault = false)
{
    AccountInfo account;
    account.AccountType = type;
    account.Username = std::move(name);
    account.Nickname = std::move(nickname);
    account.isdefaultaccount = isDefault;
    return account;
}

// Compares twelve fields, the same number as the keys the first test expects in each JSON object.
// A field added to the file format needs a line here, or its loss would go unnoticed. EXPECT
// rather than ASSERT, so one run shows each field that differs.
void expectSame(const AccountInfo& actual, const AccountInfo& expected)
{
    EXPECT_EQ(actual.AccountType, expected.AccountType);
    EXPECT_EQ(actual.Username, expected.Username);
    EXPECT_EQ(actual.Password, expected.Password);
    EXPECT_EQ(actual.deviceid, expected.deviceid);
    EXPECT_EQ(actual.isautologin, expected.isautologin);
    EXPECT_EQ(actual.isrememberpwd, expected.isrememberpwd);
    EXPECT_EQ(actual.uuid, expected.uuid);
    EXPECT_EQ(actual.Nickname, expected.Nickname);
    EXPECT_EQ(actual.token, expected.token);
    EXPECT_EQ(actual.AccessToken, expected.AccessToken);
    EXPECT_EQ(actual.isdefaultaccount, expected.isdefaultaccount);
    EXPECT_EQ(actual.HeadPic, expected.HeadPic);
}

// A file that can't be opened gives an empty array, just as an empty file does.
QByteArray readBytes(const QString& path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// WriteOnly truncates, so nothing of the previous case's file remains. The bytes are on disk once
// the QFile is destroyed on return. A failed ASSERT leaves only this helper; the calling test goes
// on.
void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// The file's bytes for plain, under the built-in key.
QByteArray sealed(const std::string& plain)
{
    // The literal has to be the key in force while the environment variable is unset. Under
    // another key, the record cases below would fail at decryption and no longer test their
    // content.
    return QByteArray::fromStdString(SecurityUtil::DesEncrypt(plain, "Lr7&tN2w"));
}

// Each test gets its own home directory and accounts file, while the settings and the environment
// belong to the whole process and have to be put back.
class RememberedAccountsTest : public ::testing::Test {
protected:
    void SetUp() override { quorvel::settings::reload(); }
    // Runs even when an ASSERT ended the test early. The variable goes before the reload, which
    // would otherwise pick up the other key again for the next test.
    void TearDown() override
    {
        ::unsetenv("QUORVEL_REMEMBERED_ACCOUNTS_KEY");
        quorvel::settings::reload();
    }

    TempHome home;
    // Declared after home because members are initialised in that order and the path is built from
    // it.
    QString path = QString::fromStdString(home.path()) + "/ua.byte";
};

TEST_F(RememberedAccountsTest, AccountsComeBackInTypeOrderFromAnEncryptedUserOnlyFile)
{
    // Gives each compared field a value, so one that is not written or not read back shows up.
    AccountInfo full = makeAccount(3, "qq_8848", "小明🎤", true);
    full.Password = "p@ss word";
    full.deviceid = "02:42:ac:11:00:02";
    full.isautologin = true;
    full.isrememberpwd = true;
    full.uuid = "10086";
    full.token = "tok";
    full.AccessToken = "access";
    full.HeadPic = "fac_10086.png";

    // The second case is inserted as 11, 6, 8 and has to come back as 6, 8, 11; its nameless type
    // 8 record counts too. Each list needs at least one account, since front() names the case.
    const std::vector<std::vector<AccountInfo>> cases = {
        {makeAccount(8, "halvorn_user", "主播一号", true)},
        {makeAccount(11, "nimbrel"), makeAccount(6, "13800138000", "", true), makeAccount(8, "")},
        {full},
        {makeAccount(8, "用户名", "昵称\"引号\\反斜杠")},
    };
    for (const auto& accounts : cases) {
        SCOPED_TRACE(accounts.front().Username);
        QMap<int, AccountInfo> map;
        for (const AccountInfo& account : accounts)
            map[account.AccountType] = account;
        ASSERT_TRUE(writeRememberedAccounts(path, map));

        struct stat info;
        ASSERT_EQ(::stat(path.toUtf8().constData(), &info), 0);
        // The mask drops the file type bits, leaving the permissions: read and write for the
        // owner, nothing for others.
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        const QByteArray cipher = readBytes(path);
        // DES works on blocks of 8 bytes.
        EXPECT_EQ(cipher.size() % 8, 0);
        EXPECT_EQ(cipher.indexOf("Username"), -1) << "the file is not encrypted";

        // The file is the DES cipher, under the key setting, of an indented
        // JSON array of twelve-key objects.
        const std::string plain = SecurityUtil::DesDecrypt(cipher.toStdString(), "Lr7&tN2w");
        const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(plain));
        ASSERT_TRUE(document.isArray());
        // Indented output puts each array element on a new line after four spaces; compact output
        // would start with "[{".
        EXPECT_NE(plain.find("\n    {"), std::string::npos);
        // Holds for sparse accounts as well, so empty fields are written too.
        EXPECT_EQ(document.array().at(0).toObject().size(), 12);

        QVector<AccountInfo> read;
        ASSERT_EQ(readRememberedAccounts(path, read), RememberedAccountsFile::Read);
        // ASSERT, because the loop below indexes read once for each entry of map.
        ASSERT_EQ(read.size(), map.size());
        int index = 0;
        // QMap iterates by ascending key, which gives the expected type order.
        for (const AccountInfo& expected : map)
            expectSame(read.at(index++), expected);
    }
}

TEST_F(RememberedAccountsTest, UnreadableFilesGiveNoAccountsAndStayAsTheyAre)
{
    QMap<int, AccountInfo> map{{8, makeAccount(8, "halvorn_user", "主播", true)}};
    ASSERT_TRUE(writeRememberedAccounts(path, map));
    const QByteArray good = readBytes(path);

    ::setenv("QUORVEL_REMEMBERED_ACCOUNTS_KEY", "Other#K1", 1);
    // The changed environment counts only after a reload. The same map is written again, so only
    // the key differs from good.
    quorvel::settings::reload();
    ASSERT_TRUE(writeRememberedAccounts(path, map));
    const QByteArray otherKey = readBytes(path);
    ::unsetenv("QUORVEL_REMEMBERED_ACCOUNTS_KEY");
    // Back to the built-in key before any read; otherwise otherKey would be readable.
    quorvel::settings::reload();

    // A fixed seed gives the same noise on each run. Its 256 bytes are whole blocks, so the length
    // alone can't give it away.
    std::mt19937 random(7);
    QByteArray noise(256, 0);
    for (char& byte : noise)
        byte = char(random());

    // Cutting 3 bytes breaks a block, while cutting 16 leaves whole ones. 4294967304 is 2^32 + 8,
    // which would pass for type 8 if cut to 32 bits. The raw NUL needs the explicit length 36, as
    // a plain literal would end there, and the split literal keeps the b out of the \xff escape.
    const std::vector<std::pair<const char*, QByteArray>> cases = {
        {"another key", otherKey},
        {"cut inside a block", good.left(good.size() - 3)},
        {"cut at a block", good.left(good.size() - 16)},
        {"random bytes", noise},
        {"empty", QByteArray()},
        {"plain JSON", QByteArray("[{\"AccountType\":8}]")},
        // Under the right key, but not what a write of the file holds: a
        // record read from it would be a guess.
        {"an element that is no record", sealed(R"([{"AccountType":8,"Username":"a"},1])")},
        {"a type in words", sealed(R"([{"AccountType":"8","Username":"a"}])")},
        {"a fractional type", sealed(R"([{"AccountType":8.5,"Username":"a"}])")},
        {"a type beyond int", sealed(R"([{"AccountType":4294967304,"Username":"a"}])")},
        {"a name that is a number", sealed(R"([{"AccountType":8,"Username":5}])")},
        {"a NUL in a text", sealed(R"([{"AccountType":8,"Username":"a\u0000b"}])")},
        {"a raw NUL byte in a text", sealed(std::string("[{\"AccountType\":8,\"Username\":\"a\0b\"}]", 36))},
        {"half a character in a text", sealed("[{\"AccountType\":8,\"Username\":\"a\\\xff" "b\"}]")},
        {"a flag that is a number", sealed(R"([{"AccountType":8,"isautologin":1}])")},
        {"a JSON object", sealed(R"({"AccountType":8})")},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        writeBytes(path, bytes);
        // Starts with an entry to prove that a failed read empties the vector.
        QVector<AccountInfo> read{makeAccount(8, "left over")};
        EXPECT_EQ(readRememberedAccounts(path, read), RememberedAccountsFile::Damaged);
        EXPECT_TRUE(read.isEmpty());
        EXPECT_EQ(readBytes(path), bytes);
    }

    QVector<AccountInfo> read;
    EXPECT_EQ(readRememberedAccounts(path + ".missing", read), RememberedAccountsFile::Missing);
}

TEST_F(RememberedAccountsTest, TheLastRememberedAccountIsTheOnlyDefaultAndEmptyRecordsGo)
{
    AccountInfo onlyFlag; // a type chosen in the form, then a check box ticked
    onlyFlag.AccountType = 11;
    onlyFlag.isautologin = true;

    // taken is the expected return value, types the keys left in ascending order, and defaultType
    // the one key whose account is flagged as default.
    struct Case {
        const char* name;
        QMap<int, AccountInfo> before;
        AccountInfo record;
        bool taken;
        std::vector<int> types;
        int defaultType;
    };
    // An empty entry goes only when a record is taken: onlyFlag removes type 6 and leaves 8 and
    // 11, while the refused AccountInfo() leaves 6 in place and 8 as default. A ticked flag is
    // enough for a record without a name to count as filled.
    const std::vector<Case> cases = {
        {"new type", {{8, makeAccount(8, "a", "", true)}}, makeAccount(6, "138"), true, {6, 8}, 6},
        {"same type replaced", {{8, makeAccount(8, "a", "", true)}}, makeAccount(8, "b"), true, {8}, 8},
        {"empty selections dropped", {{6, AccountInfo()}, {8, makeAccount(8, "a")}}, onlyFlag, true, {8, 11}, 11},
        {"empty record ignored", {{6, AccountInfo()}, {8, makeAccount(8, "a", "", true)}}, AccountInfo(), false,
         {6, 8}, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QMap<int, AccountInfo> map = c.before;
        EXPECT_EQ(rememberAccount(map, c.record), c.taken);
        EXPECT_EQ(std::vector<int>(map.keyBegin(), map.keyEnd()), c.types);
        // Checks each entry, so a default flag left on an older account fails as well.
        for (auto it = map.begin(); it != map.end(); ++it)
            EXPECT_EQ(it->isdefaultaccount, it.key() == c.defaultType) << it.key();
    }
}

TEST_F(RememberedAccountsTest, ADamagedFileIsKeptAsideWithoutEverReplacingAnEarlierOne)
{
    // The second content starts with a NUL, hence the explicit length of 9.
    const QByteArray damaged[] = {"first damaged file", QByteArray("\x00\xff second", 9), "third"};
    // The expected names in order: the bare suffix first, then -1 and -2 as the earlier ones are
    // taken.
    const QString asides[] = {path + ".unreadable", path + ".unreadable-1", path + ".unreadable-2"};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        writeBytes(path, damaged[i]);
        EXPECT_TRUE(keepDamagedAccountsFileAside(path));
        EXPECT_FALSE(QFile::exists(path));
        // Looks at the earlier copies again in each round; in the last one all three must still
        // hold their own bytes.
        for (int kept = 0; kept <= i; ++kept)
            EXPECT_EQ(readBytes(asides[kept]), damaged[kept]) << kept;
    }
    // Nothing to move: the failure leaves everything as it was.
    EXPECT_FALSE(keepDamagedAccountsFileAside(path));
    EXPECT_EQ(readBytes(asides[0]), damaged[0]);
}

} // namespace
