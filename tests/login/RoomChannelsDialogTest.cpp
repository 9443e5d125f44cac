// The room chooser under the test's own X server, filled from a real
// sign-in against castrel-sim: its order, the banned rooms it leaves out,
// and what confirm and cancel leave behind.

#include "CastrelSim.h"
#include "LoginApi.h"
#include "RoomChannelsDialog.h"
#include "TestSupport.h"

#include <QComboBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace quorvel::test;

namespace {

class RoomChooser : public ::testing::Test {
protected:
    void SetUp() override { sim_.useInThisProcess(); }

    void signIn(const std::string& user)
    {
        AccountInfo account;
        account.Username = user;
        account.Password = user + "-pass";
        account.AccountType = 8;
        int code = -1;
        LoginApi::GetInfoWithPwd(account, [&](const int& result, const std::string&) { code = result; });
        ASSERT_EQ(code, 0) << user;
    }

    static QStringList entries(RoomChannelsDialog& dialog)
    {
        auto* box = dialog.findChild<QComboBox*>(QStringLiteral("comboBox"));
        QStringList texts;
        for (int i = 0; i < box->count(); ++i)
            texts << box->itemText(i);
        return texts;
    }

    // Runs the dialog modally, as the main window does, and presses a button.
    static int runAndPress(RoomChannelsDialog& dialog, const char* button, int entry = -1)
    {
        QTimer::singleShot(0, &dialog, [&dialog, button, entry] {
            if (entry >= 0)
                dialog.findChild<QComboBox*>(QStringLiteral("comboBox"))->setCurrentIndex(entry);
            QTest::mouseClick(dialog.findChild<QPushButton*>(QString::fromLatin1(button)), Qt::LeftButton);
        });
        return dialog.exec();
    }

    CastrelSim sim_{SIGNIN_TEST_SCENARIO};
};

TEST_F(RoomChooser, OrderDefaultRoomFirstThenOwnGuildAndBannedRoomsLeftOut)
{
    struct Case {
        const char* account;
        bool fetchBanList;
        QStringList entries; // the first one is current
    };
    // One process keeps one sign-in state, so the rows build on each other:
    // long ids give no default room, the short ones then do.
    const Case cases[] = {
        {"long-ids", false, {"Star(ID: 88888)", "Star(ID: 99999)", "Guild B(ID: 77777)"}},
        {"chooser", false, {"Star(ID: 99)", "Star(ID: 88)", "Guild B(ID: 77)"}},
        // Banned 12, 0 and 99: "12ab" reads as 12, "abc" as 0, "1200" stays;
        // the default room 99 is left out too.
        {"banned-rooms", true, {"Guild B(ID: 1200)"}},
        {"roomless", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.account);
        signIn(c.account);
        if (c.fetchBanList) {
            LoginApi::GetChannelBanList();
            ASSERT_TRUE(waitUntil([] { return LoginApi::GetBannedChannels().size() == 3; }, 30s));
        }
        RoomChannelsDialog dialog;
        EXPECT_EQ(entries(dialog), c.entries);
        auto* box = dialog.findChild<QComboBox*>(QStringLiteral("comboBox"));
        EXPECT_EQ(box->currentIndex(), c.entries.isEmpty() ? -1 : 0);
        if (!c.entries.isEmpty()) {
            EXPECT_EQ(box->currentData().value<RoomInfo>().sociaty_name + "(ID: " +
                          box->currentData().value<RoomInfo>().roomid + ")",
                      c.entries.first().toStdString());
        }
    }
}

TEST_F(RoomChooser, ConfirmKeepsTheChosenRoomAndCancelNothing)
{
    signIn("chooser");
    struct Case {
        const char* button;
        int entry; // -1: leave the current one
        int result;
        const char* roomId;
    };
    const Case cases[] = {
        {"confirmBtn", -1, 1, "99"},
        {"confirmBtn", 2, 1, "77"},
        {"cancelBtn", 2, 0, ""},
        {"cancelBtn", -1, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.button) + " " + std::to_string(c.entry));
        RoomChannelsDialog dialog;
        EXPECT_TRUE(dialog.roomId.empty());
        EXPECT_EQ(runAndPress(dialog, c.button, c.entry), c.result);
        EXPECT_EQ(dialog.roomId, c.roomId);
    }

    // No rooms at all: confirm still ends with 1, and no room is chosen.
    signIn("roomless");
    RoomChannelsDialog empty;
    EXPECT_EQ(runAndPress(empty, "confirmBtn"), 1);
    EXPECT_EQ(empty.roomId, "");
}

} // namespace
