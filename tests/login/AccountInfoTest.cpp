// The account record: what counts as empty, what clear keeps, and how the
// JSON object is read back when keys are missing or of another type.

#include "AccountInfo.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Pins down how AccountInfo behaves as a plain record and as a JSON object. The first test sets
// one member at a time to see which of them make a record non-empty, then clears a filled one. The
// other two cover fromJson on missing or mistyped values, and a full trip through toJson and back.
// The guest flag stands apart throughout: it doesn't count for emptiness, survives clear and isn't
// carried by the JSON.
TEST(AccountRecord, EmptinessAndClear)
{
    struct Case {
        const char* name;
        std::function<void(AccountInfo&)> set;
        bool empty;
    };
    // Each case changes at most one member of a new record, so the expected result is down to that
    // member alone.
    const Case cases[] = {
        {"new record", [](AccountInfo&) {}, true},
        {"type only", [](AccountInfo& a) { a.AccountType = 8; }, true},
        {"head picture only", [](AccountInfo& a) { a.HeadPic = "pic"; }, true},
        {"guest flag only", [](AccountInfo& a) { a.isGuest = true; }, true},
        {"default flag", [](AccountInfo& a) { a.isdefaultaccount = true; }, false},
        {"auto-login flag", [](AccountInfo& a) { a.isautologin = true; }, false},
        {"device id", [](AccountInfo& a) { a.deviceid = "d"; }, false},
        {"access token", [](AccountInfo& a) { a.AccessToken = "t"; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AccountInfo account;
        EXPECT_EQ(account.AccountType, 12);
        c.set(account);
        EXPECT_EQ(account.isEmpty(), c.empty);
    }

    AccountInfo account;
    account.AccountType = 6;
    account.Username = "13800138000";
    account.Password = "1234";
    account.isrememberpwd = true;
    account.isdefaultaccount = true;
    account.HeadPic = "pic";
    account.isGuest = true;
    // The type goes from 6 back to the default 12, while the picture and guest flag stay. Since
    // neither of those counts for emptiness, the record is still empty afterwards.
    account.clear();
    EXPECT_TRUE(account.isEmpty());
    EXPECT_EQ(account.AccountType, 12);
    EXPECT_EQ(account.HeadPic, "pic");
    EXPECT_TRUE(account.isGuest);
}

// A missing key or a value of another type reads as 0, false or empty text, with no conversion:
// the string "8" gives type 0, and the number 1 gives false.
TEST(AccountRecord, JsonReadTakesOnlyValuesOfTheirOwnType)
{
    struct Case {
        const char* json;
        int type;
        bool autoLogin;
        const char* username;
    };
    // With "{}" the type becomes 0, not the 12 a new record starts with: fromJson overwrites the
    // member even when its key is absent.
    const Case cases[] = {
        {"{}", 0, false, ""},
        {R"({"isautologin":1})", 0, false, ""},
        {R"({"isautologin":"true"})", 0, false, ""},
        {R"({"AccountType":"8","Username":7})", 0, false, ""},
        {R"({"AccountType":8,"Username":"张三","isautologin":true})", 8, true, "张三"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        AccountInfo account;
        account.isGuest = true;
        account.fromJson(QJsonDocument::fromJson(c.json).object());
        EXPECT_EQ(account.AccountType, c.type);
        EXPECT_EQ(account.isautologin, c.autoLogin);
        EXPECT_EQ(account.Username, c.username);
        EXPECT_TRUE(account.isGuest); // not part of the object
    }
}

// Every member gets a value unlike that of a new record, so one lost on the way shows up in the
// comparison.
TEST(AccountRecord, JsonRoundTripKeepsEveryMemberButTheGuestFlag)
{
    AccountInfo account;
    account.AccountType = 11;
    account.Username = "主播";
    account.Password = "p@ss";
    account.deviceid = "dev";
    account.isautologin = true;
    account.isrememberpwd = true;
    account.isGuest = true;
    account.uuid = "601";
    account.Nickname = "昵称";
    account.token = "tok";
    account.AccessToken = "tick";
    account.isdefaultaccount = true;
    account.HeadPic = "head";

    // Starts with two keys to show that toJson merges into the object: "other" stays, "Username"
    // is overwritten. That makes 12 written members plus "other", 13 keys. A new member written by
    // toJson changes this count.
    QJsonObject json{{"other", "kept"}, {"Username", "replaced"}};
    account.toJson(json);
    EXPECT_EQ(json.value("other").toString(), "kept");
    EXPECT_EQ(json.size(), 13);

    AccountInfo back;
    back.fromJson(json);
    EXPECT_EQ(back.AccountType, 11);
    EXPECT_EQ(back.Username, "主播");
    EXPECT_EQ(back.Password, "p@ss");
    EXPECT_EQ(back.deviceid, "dev");
    EXPECT_TRUE(back.isautologin);
    EXPECT_TRUE(back.isrememberpwd);
    EXPECT_FALSE(back.isGuest);
    EXPECT_EQ(back.uuid, "601");
    EXPECT_EQ(back.Nickname, "昵称");
    EXPECT_EQ(back.token, "tok");
    EXPECT_EQ(back.AccessToken, "tick");
    EXPECT_TRUE(back.isdefaultaccount);
    EXPECT_EQ(back.HeadPic, "head");

    // Bytes that are no UTF-8 don't survive the JSON text.
    account.Nickname = "\xff\xfe";
    // 0xFF and 0xFE never occur in UTF-8, so the name read back differs from the one set. The test
    // records this loss as expected behaviour.
    account.toJson(json);
    back.fromJson(json);
    EXPECT_NE(back.Nickname, account.Nickname);
}

} // namespace
