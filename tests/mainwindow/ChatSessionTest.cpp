#include "BulletSettings.h"
#include "GoLiveTestSupport.h"

using namespace quorvel::test;
using namespace quorvel::test::golive;

namespace {

const char* const kRoom = "1001";

// A main window that went live in kRoom as far as the chat session cares:
// the stream output's start runs the whole chat sequence.
class ChatSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        pointAt(*sim);
        ASSERT_TRUE(signIn());
        window = openMainWindow();
        ASSERT_NE(window, nullptr);
        setCurrentRoomId(kRoom);
        window->StreamingStart();
        ASSERT_TRUE(waitFor([&] { return sim->sessionsInRoom(kRoom) == 1; }, 15s)) << sim->output();
        ASSERT_TRUE(waitFor([] { return overlayStatus() == QStringLiteral("连接弹幕服务器成功..."); }));
    }

    void TearDown() override
    {
        setCurrentRoomId({});
    }

    std::unique_ptr<CastrelSim> sim = std::make_unique<CastrelSim>();
    mainwindow* window = nullptr;
};

TEST_F(ChatSessionTest, RoomBroadcastsBecomeOverlayLinesAndOnlyTheCurrentRoomsGiftsCount)
{
    OverlayLines lines(window);
    ASSERT_TRUE(giftName(12) == QStringLiteral("筋斗云") && giftName(1) == QStringLiteral("玫瑰"));

    ASSERT_TRUE(sim->chat(kRoom, "小明", "主播好"));
    ASSERT_TRUE(sim->chat(kRoom, "", "无名的问候"));
    ASSERT_TRUE(sim->freeGift(kRoom, "小红", 1, 3));
    ASSERT_TRUE(sim->freeGift(kRoom, "小蓝", 2, 1, "2001")); // another room's gift
    ASSERT_TRUE(sim->paidGift(kRoom, "阿强", "12", 2, 0));   // not paid yet
    ASSERT_TRUE(sim->paidGift(kRoom, "阿强", "12", 2, 1));
    ASSERT_TRUE(sim->paidGift(kRoom, "阿强", "十二", 1, 1)); // no number: gift 0
    ASSERT_TRUE(sim->broadcastKind(kRoom, 1, "ffffffff0a")); // a chat payload that doesn't parse
    ASSERT_TRUE(sim->broadcastKind(kRoom, 2, "ffff"));       // nor does this free gift
    ASSERT_TRUE(sim->broadcastKind(kRoom, 9));               // a kind nobody knows
    // Broadcasts arrive in order: once the marker is there, all the rest is.
    ASSERT_TRUE(sim->chat(kRoom, "小明", "结束"));
    ASSERT_TRUE(lines.waitFor(QStringLiteral("小明：结束"))) << sim->output();

    const std::set<QString> expected = {
        QStringLiteral("小明：主播好"),       QStringLiteral("：无名的问候"),
        QStringLiteral("小红 送出 玫瑰 x3"),  QStringLiteral("阿强 送出 筋斗云 x2"),
        QStringLiteral("阿强 送出 %1 x1").arg(giftName(0)), QStringLiteral("小明：结束"),
    };
    EXPECT_EQ(lines.seen(), expected);
}

TEST_F(ChatSessionTest, DroppedConnectionReentersTheRoomSilently)
{
    OverlayLines lines(window);
    ASSERT_TRUE(sim->dropConnections());
    // A line reaches only sessions in the room: repeat it until the session
    // is back and shows it.
    const bool back = waitFor(
        [&] {
            sim->chat(kRoom, "小明", "回来了吗");
            return lines.waitFor(QStringLiteral("小明：回来了吗"), 500ms);
        },
        20s);
    EXPECT_TRUE(back) << sim->output();
    EXPECT_EQ(sim->sessionsInRoom(kRoom), 1);
}

TEST_F(ChatSessionTest, ServerThatStaysAwayIsOfferedForReconnectAndJoinedWhenItReturns)
{
    sim->killNow();
    // Three silent attempts fail; then the failure line and the offer.
    const Answer offer = answerMessageBox(QStringLiteral("confirmButton"), [&] {
        EXPECT_TRUE(waitFor([] { return overlayStatus() == QStringLiteral("连接弹幕服务器失败..."); }));
        sim = std::make_unique<CastrelSim>();
        pointAt(*sim);
    });
    ASSERT_TRUE(waitShown(offer));
    EXPECT_EQ(*offer.text, QStringLiteral("连接弹幕服务器失败，请重连！"));
    EXPECT_EQ(*offer.confirmText, QStringLiteral("重连"));

    EXPECT_TRUE(waitFor([&] { return sim->sessionsInRoom(kRoom) == 1; }, 15s)) << sim->output();
    EXPECT_TRUE(waitFor([] { return overlayStatus() == QStringLiteral("连接弹幕服务器成功..."); }));
}

} // namespace
