/*
 * Drives going live through the real main window and reads back what the host would see: the start
 * button, the message boxes and whether a room is held in the window's broadcast state. Several
 * cases press the button and get their answer from a simulator, others set the broadcast state or
 * call the window's stream methods directly. An answer to a dialog has to be arranged before the
 * step that opens it, because that dialog is dealt with while the step is still running. Cases
 * that need a missing output move the window's handler aside and hand it back at the end.
 */
#include "AacBitrateMap.h"
#include "GoLiveTestSupport.h"
#include "OutputHandlers.h"
#include "StatusBar.h"

#include <QTimer>
#include <QWidget>

using namespace quorvel::test;
using namespace quorvel::test::golive;

namespace {

class GoLiveTest : public SignedInWindowTest {};

TEST_F(GoLiveTest, RefusedGoLiveShowsThePlatformsTextAndLeavesTheHostIdleAndSignedIn)
{
    struct Case {
        const char* variant;  // a named variant, or a whole one as JSON
        const char* expected; // the message box's text
    };
    // The first four rows expect a text of their own; the rest share the connection text, whether
    // the call fails with a code or succeeds with a body or address that can't be used.
    const Case cases[] = {
        {"anotherHostLive", "已经有其他主播在直播啦，请稍后再试"},
        {"roomBanned", "房间已被封禁，请联系管理员"},
        {"liveElsewhere", "您已在其他房间直播了"},
        {"noPushAddress", "获取推流地址失败，请稍后重试"},
        {R"({"name": "lost", "call": "goLive", "code": 1001})", "服务端连接出现问题，请稍后重试"},
        // Granted in name only: status 200, but nothing to publish to.
        {R"({"name": "empty", "call": "goLive", "body": ""})", "服务端连接出现问题，请稍后重试"},
        {R"({"name": "cut", "call": "goLive", "truncateTo": 2})", "服务端连接出现问题，请稍后重试"},
        {R"({"name": "banList", "call": "goLive", "body": "CABCAQU="})", "服务端连接出现问题，请稍后重试"},
        {R"({"name": "noAddress", "call": "goLive", "pushUrl": ""})", "服务端连接出现问题，请稍后重试"},
        {R"({"name": "noStreamName", "call": "goLive", "pushUrl": "rtmp://127.0.0.1:1935/live/"})",
         "服务端连接出现问题，请稍后重试"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variant);
        // Copied to a std::string so the first character can be tested.
        const std::string variant = c.variant;
        // A leading brace tells the two kinds apart: "roomBanned" is selected by name for the
        // goLive call, while the "lost" row is handed over whole.
        ASSERT_TRUE(variant.front() == '{' ? sim.setVariant(variant) : sim.selectVariant("goLive", variant));

        // One window serves the whole table, so a row also depends on the refusal before it having
        // left the button usable.
        ASSERT_TRUE(pressStartAndChooseRoom(window));
        // The request is under way until its answer reaches the GUI thread.
        EXPECT_EQ(startButton(window)->text(), QStringLiteral("正在连接"));
        EXPECT_FALSE(startButton(window)->isEnabled());

        // Cancel: for 1001 too, the host stays signed in.
        const Answer answer = answerMessageBox(QStringLiteral("cancelButton"));
        // The wait handles events, which lets the answer arrive and the box open. The text is
        // copied out before the box's button is clicked, so it can still be compared afterwards.
        ASSERT_TRUE(waitShown(answer));
        EXPECT_EQ(*answer.text, QString::fromUtf8(c.expected));
        EXPECT_EQ(startButton(window)->text(), QStringLiteral("开始直播"));
        EXPECT_TRUE(startButton(window)->isEnabled());
        EXPECT_TRUE(window->broadcast.room().empty());
        EXPECT_FALSE(window->outputHandler->StreamActive());
        EXPECT_FALSE(window->ui->myRoomLink->isVisible());
        EXPECT_TRUE(window->isVisible());
        EXPECT_FALSE(LoginApi::GetCurrentAccount().isEmpty());
    }
}

// Same reply as the "lost" row above but the other button: cancel keeps the account, confirm
// clears it.
TEST_F(GoLiveTest, LostConnectionOnGoLiveSignsOutWhenTheHostConfirms)
{
    ASSERT_TRUE(sim.setVariant(R"({"name": "lost", "call": "goLive", "code": 1001})"));
    ASSERT_TRUE(pressStartAndChooseRoom(window));
    const Answer answer = answerMessageBox(QStringLiteral("confirmButton"));
    ASSERT_TRUE(waitShown(answer));

    EXPECT_TRUE(LoginApi::GetCurrentAccount().isEmpty());
    // The windows change over in their own time, so both are waited for, while the account must be
    // gone already.
    EXPECT_TRUE(waitFor([&] { return !window->isVisible(); }));
    EXPECT_TRUE(waitFor([] { QWidget* login = find<QWidget>(QStringLiteral("LoginWindow"));
        return login && login->isVisible(); }));
}

TEST_F(GoLiveTest, CancelledRoomChooserSendsNoRequest)
{
    // The room chooser's cancel button is "cancelBtn"; message boxes call theirs "cancelButton".
    auto cancelled = answerNextModal(QStringLiteral("cancelBtn"));
    click(startButton(window));
    ASSERT_TRUE(*cancelled);
    EXPECT_EQ(startButton(window)->text(), QStringLiteral("开始直播"));
    EXPECT_TRUE(startButton(window)->isEnabled());
    EXPECT_TRUE(window->broadcast.room().empty());
}

TEST_F(GoLiveTest, GrantedGoLiveWhoseStreamCannotStartTellsTheHostAndKeepsNoRoomLive)
{
    // Without an output handler the stream output can't start.
    auto handler = std::move(window->outputHandler);

    ASSERT_TRUE(pressStartAndChooseRoom(window));
    const Answer answer = answerMessageBox(QStringLiteral("confirmButton"));
    ASSERT_TRUE(waitShown(answer));
    // This text, unlike the ones for a refusal, shows that the request was granted and the failure
    // came afterwards.
    EXPECT_EQ(*answer.text, QStringLiteral("推流发生异常"));
    EXPECT_EQ(startButton(window)->text(), QStringLiteral("开始直播"));
    EXPECT_TRUE(startButton(window)->isEnabled());
    EXPECT_TRUE(window->broadcast.room().empty());
    // Gives queued events their turn first, so a room link shown late would be caught too.
    QApplication::processEvents();
    EXPECT_FALSE(window->ui->myRoomLink->isVisible());

    window->outputHandler = std::move(handler);
}

TEST_F(GoLiveTest, SilentRetryThatCannotStartEndsTheStatistics)
{
    // Puts the window on air by hand, without the chooser or a server answer, so the case begins
    // with a running stream.
    window->broadcast.request();
    window->broadcast.granted("1001");
    window->StreamingStart();
    ASSERT_NE(window->statusBar, nullptr);
    ASSERT_TRUE(waitFor([&] { return window->statusBar->isVisible(); }));
    // Without a timer here, the check for none at the end would pass without proving anything.
    ASSERT_FALSE(window->statusBar->findChildren<QTimer*>().isEmpty());

    // The stream drops, and the silent retry finds no output to start.
    auto handler = std::move(window->outputHandler);
    {
        ModalWatch boxes;
        window->StreamingStop(OBS_OUTPUT_CONNECT_FAILED);
        // The box has come and been answered by the time StreamingStop returns. Comparing the
        // whole list also fails on a second box.
        EXPECT_EQ(boxes.texts(), QStringList{QStringLiteral("推流发生异常")});
    }
    EXPECT_FALSE(window->statusBar->isVisible());
    // Stopping the timers is not enough: a stopped QTimer is still found as a child, so they must
    // be gone from the bar.
    EXPECT_TRUE(window->statusBar->findChildren<QTimer*>().isEmpty()) << "the bar still reads the stream output";
    EXPECT_EQ(startButton(window)->text(), QStringLiteral("开始直播"));
    EXPECT_TRUE(window->broadcast.room().empty());
    window->outputHandler = std::move(handler);
}

TEST_F(GoLiveTest, OutputSettingsThatCannotBeBuiltKeepTheWorkingHandler)
{
    config_t* profile = window->GetProfileConfig();
    // A plain pointer kept for comparison; the window still owns the handler.
    BasicOutputHandler* working = window->outputHandler.get();
    ASSERT_NE(working, nullptr);
    // An audio encoder where the stream's video encoder belongs: libobs
    // refuses to make it.
    const char* audioEncoder = aacEncoderForBitrate(closestAacBitrate(160));
    ASSERT_NE(audioEncoder, nullptr);
    // The mode has to change as well, since the encoder is set in the advanced section.
    config_set_string(profile, "Output", "Mode", "Advanced");
    config_set_string(profile, "AdvOut", "Encoder", audioEncoder);

    const char* thrown = nullptr;
    ModalWatch boxes;
    // A thrown string is caught here so that it fails the case with its text instead of ending the
    // test abruptly.
    try {
        window->ResetOutputHandler();
    } catch (const char* failure) {
        thrown = failure;
    }
    EXPECT_EQ(thrown, nullptr) << thrown;
    EXPECT_EQ(window->outputHandler.get(), working) << "the working handler is gone";
    EXPECT_EQ(boxes.texts(), QStringList{QStringLiteral("新的推流设置无法应用，仍使用原来的设置")});

    // Settings that can be built replace it.
    config_set_string(profile, "AdvOut", "Encoder", "obs_x264");
    window->ResetOutputHandler();
    // The cast gives null both for a missing handler and for one of another kind, so this one
    // check covers both.
    EXPECT_NE(dynamic_cast<AdvancedOutput*>(window->outputHandler.get()), nullptr);
    config_set_string(profile, "Output", "Mode", "Simple");
}

} // namespace
