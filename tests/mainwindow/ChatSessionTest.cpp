#include "BulletSettings.h"
#include "GoLiveTestSupport.h"

#include <QTextBlock>
#include <QTextLayout>

#include <algorithm>
#include <iterator>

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
        window->broadcast.request();
        window->broadcast.granted(kRoom);
        window->StreamingStart();
        ASSERT_TRUE(waitFor([&] { return sim->sessionsInRoom(kRoom) == 1; }, 15s)) << sim->output();
        ASSERT_TRUE(waitFor([] { return overlayStatus() == QStringLiteral("连接弹幕服务器成功..."); }));
    }

    void TearDown() override
    {
        // The broadcast ends as when its stream is lost and the host doesn't
        // reconnect: the chat session closes from this side while its server
        // is still up. Otherwise the server going away with the fixture would
        // be a loss whose reconnects run on into the next case, or into the
        // process's exit while the window is torn down.
        if (window) {
            ModalWatch boxes;
            window->StreamingReconnect();
            EXPECT_TRUE(waitFor([&] { return sim->sessions() == 0; })) << sim->output();
        }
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
    ASSERT_TRUE(sim->freeGift(kRoom, "a%1b", 1, 3));          // a nick that looks like a placeholder
    ASSERT_TRUE(sim->chat(kRoom, std::string("小\0明", 7), std::string("前\0后", 7))); // NUL inside
    // Broadcasts arrive in order: once the marker is there, all the rest is.
    ASSERT_TRUE(sim->chat(kRoom, "小明", "结束"));
    ASSERT_TRUE(lines.waitFor(QStringLiteral("小明：结束"))) << sim->output();

    const std::set<QString> expected = {
        QStringLiteral("小明：主播好"),       QStringLiteral("：无名的问候"),
        QStringLiteral("小红 送出 玫瑰 x3"),  QStringLiteral("阿强 送出 筋斗云 x2"),
        QStringLiteral("阿强 送出 %1 x1").arg(giftName(0)), QStringLiteral("小明：结束"),
        QStringLiteral("a%1b 送出 玫瑰 x3"),
        QString::fromUtf8(std::string("小\0明：前\0后", 17).c_str(), 17),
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

TEST_F(ChatSessionTest, OutageOfAFewSecondsIsBridgedWithoutAskingTheHost)
{
    ModalWatch boxes;
    LogLines log;
    // The chat server turns the guest away for a while.
    ASSERT_TRUE(sim->setVariant(R"({"name": "away", "call": "chatLogin", "result": 3})"));
    ASSERT_TRUE(sim->dropConnections());
    ASSERT_TRUE(waitFor([&] { return window->broadcast.chatReconnects == 2; }, 15s)) << sim->output();
    ASSERT_TRUE(sim->selectVariant("chatLogin", "default"));

    EXPECT_TRUE(waitFor([&] { return sim->sessionsInRoom(kRoom) == 1 && window->broadcast.chatReconnects == 0; }, 20s))
        << sim->output();
    EXPECT_TRUE(boxes.texts().isEmpty()) << boxes.texts().join(QLatin1Char('|')).toStdString();

    // The attempt after the first refusal waited its turn (two seconds, a
    // timer never fires early by more than a twentieth) before logging in.
    const auto refusals = log.times(QStringLiteral("登陆返回 code = 3"));
    const auto replies = log.times(QStringLiteral("登陆返回 code = "));
    ASSERT_FALSE(refusals.empty());
    const auto next = std::upper_bound(replies.begin(), replies.end(), refusals.front());
    ASSERT_NE(next, replies.end());
    EXPECT_GE(*next - refusals.front(), 1500ms) << "the attempt after a refusal did not wait";
}

// A guest login answered without a message, or "signed in" as nobody, is a
// failed login: the session reconnects instead of stalling.
TEST_F(ChatSessionTest, GuestLoginReplyWithoutAnAccountReconnects)
{
    ModalWatch boxes;
    for (const bool withMessage : {false, true}) {
        SCOPED_TRACE(withMessage ? "a reply without an account" : "no reply message");
        LogLines log;
        // Result 0 and nothing else: signed in, as nobody.
        ASSERT_TRUE(withMessage ? sim->setBody("chatLogin", std::string("\x08\x00", 2))
                                : sim->setVariant(R"({"call": "chatLogin", "noMessage": true})"));
        ASSERT_TRUE(sim->dropConnections());
        ASSERT_TRUE(log.waitFor(QStringLiteral("登陆返回 code = 1002"), 15s)) << sim->output();
        ASSERT_TRUE(sim->selectVariant("chatLogin", "default"));
        EXPECT_TRUE(waitFor([&] { return sim->sessionsInRoom(kRoom) == 1 && window->broadcast.chatReconnects == 0; }, 20s))
            << sim->output();
    }
    EXPECT_TRUE(boxes.texts().isEmpty()) << boxes.texts().join(QLatin1Char('|')).toStdString();
}

// Where each character of a line shows: the x of its leading edge, as the
// item laid the line out.
std::vector<qreal> leadingEdges(const BulletItem& item)
{
    const QTextBlock block = item.richText().firstBlock();
    std::vector<qreal> edges;
    for (int i = 0; i < block.text().size(); ++i) {
        const QTextLine line = block.layout()->lineForTextPosition(i);
        edges.push_back(line.isValid() ? line.cursorToX(i, QTextLine::Leading) : -1);
    }
    return edges;
}

// Right-to-left script and direction controls in a nick or a message turn
// only themselves: the nick stays left of "：" (or of "送出"), the message
// right of it, on screen.
TEST_F(ChatSessionTest, DirectionControlsInNicksAndMessagesReorderNothingOutsideThem)
{
    struct Case {
        const char* name;
        QString nick;
        QString text; // empty: a gift from the nick
    };
    const QString rlo(QChar(0x202E));
    const QString rle(QChar(0x202B));
    const QString rli(QChar(0x2067));
    const QString pdi(QChar(0x2069));
    const QString arabic = QString::fromUtf8("محمد");
    const Case cases[] = {
        {"override in the nick", rlo + "evil", "hello"},
        {"override in the message", "nick", rlo + "evil.exe"},
        {"a stray isolate end, then an override", pdi + rlo + "abc", "hello"},
        {"an isolate left open", rli + "abc", "hello"},
        {"an embedding left open, and Arabic after it", "abc" + rle, arabic + " 123"},
        {"Arabic nick", arabic, "hello"},
        {"override in a gift's nick", rlo + "evil", ""},
    };
    const auto visible = [](QChar c) { return c.category() != QChar::Other_Format; };
    const auto withoutControls = [&](const QString& text) {
        QString kept;
        std::copy_if(text.begin(), text.end(), std::back_inserter(kept), visible);
        return kept;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool gift = c.text.isEmpty();
        ASSERT_TRUE(gift ? sim->freeGift(kRoom, c.nick.toStdString(), 1, 3)
                         : sim->chat(kRoom, c.nick.toStdString(), c.text.toStdString()));
        const QString shown = gift ? withoutControls(c.nick) + QStringLiteral(" 送出 玫瑰 x3")
                                   : withoutControls(c.nick) + QStringLiteral("：") + withoutControls(c.text);
        QPointer<BulletItem> item;
        ASSERT_TRUE(waitFor([&] {
            for (int i = 0; window->bulletScreen && i < window->bulletScreen->count(); ++i) {
                auto* each = qobject_cast<BulletItem*>(
                    window->bulletScreen->itemWidget(window->bulletScreen->item(i)));
                if (each && withoutControls(each->line()) == shown)
                    item = each;
            }
            return !item.isNull();
        })) << shown.toStdString();

        const QString laidOut = item->richText().firstBlock().text();
        const int divider = laidOut.indexOf(gift ? QStringLiteral("送") : QStringLiteral("："));
        const int after = gift ? laidOut.indexOf(QStringLiteral("玫")) : divider + 1;
        ASSERT_GT(divider, 0) << laidOut.toStdString();
        const std::vector<qreal> edges = leadingEdges(*item);
        for (int i = 0; i < laidOut.size(); ++i) {
            if (!visible(laidOut[i]) || laidOut[i] == QLatin1Char(' '))
                continue;
            if (i < divider) {
                EXPECT_LE(edges[i], edges[divider] + 0.5) << "nick's character " << i << " right of the divider";
            }
            if (i >= after) {
                EXPECT_GT(edges[i], edges[divider] + 0.5) << "message's character " << i << " left of the divider";
            }
        }
        screenshot(std::string("bidi-") + std::to_string(&c - cases));
    }
}

TEST_F(ChatSessionTest, LossReportedJustBeforeTheBroadcastEndsReconnectsNothing)
{
    LogLines log;
    ASSERT_TRUE(sim->dropConnections());
    // The loss is queued for this thread but not handled yet when the stream
    // is lost and the broadcast ends.
    ASSERT_TRUE(log.waitWithoutEvents(QStringLiteral("弹幕连接丢失已转交界面线程"), 15s));
    const int reconnects = window->broadcast.chatReconnects;
    ModalWatch boxes;
    window->StreamingReconnect();
    ASSERT_EQ(boxes.texts(), QStringList{QStringLiteral("您已与服务端断开连接")});

    EXPECT_TRUE(log.waitFor(QStringLiteral("弹幕会话已结束，丢弃：socket连接断开")));
    QApplication::processEvents();
    EXPECT_EQ(window->broadcast.chatReconnects, reconnects);
    EXPECT_EQ(sim->sessions(), 0);
    EXPECT_EQ(boxes.texts().size(), 1) << boxes.texts().join(QLatin1Char('|')).toStdString();
}

TEST_F(ChatSessionTest, FailureReportedByACallbackThatRanIntoTheEndOfItsSessionReconnectsNothing)
{
    LogLines log;
    // The chat server turns the guest away; the callback that reports it
    // is caught before it hands the failure on.
    ASSERT_TRUE(sim->setVariant(R"({"name": "away", "call": "chatLogin", "result": 3})"));
    log.holdAt(QStringLiteral("登陆返回 code = 3"));
    ASSERT_TRUE(sim->dropConnections());
    ASSERT_TRUE(log.waitFor(QStringLiteral("登陆返回 code = 3"), 15s)) << sim->output();
    const int reconnects = window->broadcast.chatReconnects;
    const size_t reconnectLines = log.times(QStringLiteral("正在重连")).size();
    {
        // Meanwhile the stream is lost and the broadcast ends.
        ModalWatch boxes;
        window->StreamingReconnect();
    }
    log.release();

    EXPECT_TRUE(log.waitFor(QStringLiteral("弹幕会话已结束，丢弃：游客登录失败")));
    QApplication::processEvents();
    EXPECT_EQ(window->broadcast.chatReconnects, reconnects);
    EXPECT_EQ(log.times(QStringLiteral("正在重连")).size(), reconnectLines) << "the ended session reconnected";
    ASSERT_TRUE(sim->selectVariant("chatLogin", "default"));
    EXPECT_FALSE(waitFor([&] { return sim->sessions() > 0; }, 3s)) << "the ended session came back";
}

TEST_F(ChatSessionTest, NewBroadcastAfterAFailedOneGetsItsSilentReconnects)
{
    // The last broadcast's chat used its silent reconnects up, and ended.
    {
        ModalWatch boxes;
        window->StreamingReconnect();
    }
    window->broadcast.chatReconnects = 3;
    ASSERT_TRUE(waitFor([&] { return sim->sessions() == 0; }));

    // The next one's chat server turns the guest away once.
    ModalWatch boxes;
    ASSERT_TRUE(sim->setVariant(R"({"name": "away", "call": "chatLogin", "result": 3})"));
    window->broadcast.request();
    window->broadcast.granted("1001");
    window->StreamingStart();
    ASSERT_TRUE(waitFor([&] { return window->broadcast.chatReconnects == 1; }, 15s)) << sim->output();
    ASSERT_TRUE(sim->selectVariant("chatLogin", "default"));
    EXPECT_TRUE(waitFor([&] { return sim->sessionsInRoom(kRoom) == 1; }, 20s)) << sim->output();
    EXPECT_TRUE(boxes.texts().isEmpty()) << boxes.texts().join(QLatin1Char('|')).toStdString();
}

TEST_F(ChatSessionTest, LogoutEndsTheRoomsChatAndTakesTheOverlayAwayUntilTheNextSignIn)
{
    OverlayLines lines(window);
    ASSERT_TRUE(window->bulletScreen->isVisible());
    const Answer logout = answerMessageBox(QStringLiteral("confirmButton"));
    window->logoutActionTriggered();
    ASSERT_TRUE(*logout.shown);
    EXPECT_EQ(*logout.text, QStringLiteral("您正在直播，确定要注销么？"));
    ModalWatch boxes;

    EXPECT_TRUE(waitFor([&] { return sim->sessions() == 0; })) << "the old room's chat stays joined";
    EXPECT_FALSE(window->bulletScreen->isVisible());
    EXPECT_TRUE(LoginApi::GetCurrentAccount().isEmpty());
    EXPECT_TRUE(waitFor([] {
        QWidget* login = find<QWidget>(QStringLiteral("LoginWindow"));
        return login && login->isVisible() && QTest::qWaitForWindowExposed(login);
    }));
    screenshot("chat-after-logout");

    // The next host's window brings the overlay back, without the old room.
    ASSERT_TRUE(signIn());
    ASSERT_EQ(openMainWindow(), window);
    EXPECT_TRUE(waitFor([&] { return window->bulletScreen->isVisible(); }));
    EXPECT_EQ(sim->sessions(), 0);
    EXPECT_TRUE(withoutUpdateCheck(boxes.texts()).isEmpty()) << boxes.texts().join(QLatin1Char('|')).toStdString();
}

} // namespace
