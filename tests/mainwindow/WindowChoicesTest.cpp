// What the host's choices leave behind and what the host is told: the
// avatar's menu and the room chooser once closed, output settings that could
// not be applied, and a stream stopped by its encoder.

#include "AacBitrateMap.h"
#include "GoLiveTestSupport.h"
#include "OutputHandlers.h"
#include "RoomChannelsDialog.h"

#include <QComboBox>
#include <QMenu>
#include <QTimer>

#include <fstream>
#include <sstream>

using namespace quorvel::test;
using namespace quorvel::test::golive;

namespace {

class WindowChoicesTest : public SignedInWindowTest {};

TEST_F(WindowChoicesTest, EveryAvatarMenuAndRoomChooserGoesOnceClosed)
{
    const auto leftBehind = [&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return window->findChildren<QMenu*>().size() + window->findChildren<RoomChannelsDialog*>().size();
    };
    const int before = leftBehind();
    // The menu closes as a click elsewhere closes it.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [] {
        if (QWidget* popup = QApplication::activePopupWidget())
            popup->close();
    });
    closer.start(20);
    for (int i = 0; i < 3; ++i) {
        click(window->ui->leftTopButton);
        const auto cancelled = answerNextModal(QStringLiteral("cancelBtn"));
        click(startButton(window));
        ASSERT_TRUE(*cancelled);
        EXPECT_EQ(startButton(window)->text(), QStringLiteral("开始直播"));
    }
    EXPECT_TRUE(waitFor([&] { return leftBehind() == before; })) << leftBehind() - before << " left behind";
}

// An encoder that failed fails again at once: the stop is told for what it
// is, without silent retries or the offer to reconnect.
TEST_F(WindowChoicesTest, AnEncoderFailureIsToldAsSuchAndNotRetried)
{
    window->broadcast.request();
    window->broadcast.granted("1001");
    window->StreamingStart();
    {
        ModalWatch boxes;
        window->StreamingStop(OBS_OUTPUT_ENCODE_ERROR);
        EXPECT_EQ(boxes.texts(), QStringList{QStringLiteral("编码器发生错误，推流已停止")});
    }
    EXPECT_EQ(startButton(window)->text(), QStringLiteral("开始直播"));
    EXPECT_TRUE(startButton(window)->isEnabled());
    EXPECT_FALSE(window->outputHandler->Active());
    window->broadcast.end();
}

std::string readFile(const char* path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A bitrate chosen while the output settings can't be built stays unsaved:
// the stored profile says what the stream runs with.
TEST_F(WindowChoicesTest, OutputSettingsThatCannotBeAppliedAreNotStored)
{
    config_t* profile = window->GetProfileConfig();
    const std::string ffBefore = config_get_string(profile, "AdvOut", "FFVBitrate");
    const uint64_t simpleBefore = config_get_uint(profile, "SimpleOutput", "VBitrate");
    const bool ffStored = config_has_user_value(profile, "AdvOut", "FFVBitrate");
    BasicOutputHandler* working = window->outputHandler.get();
    // An audio encoder where the stream's video encoder belongs: libobs
    // refuses to make it.
    const char* audioEncoder = aacEncoderForBitrate(closestAacBitrate(160));
    ASSERT_NE(audioEncoder, nullptr);
    config_set_string(profile, "Output", "Mode", "Advanced");
    config_set_string(profile, "AdvOut", "Encoder", audioEncoder);

    QString chosen;
    QStringList told;
    const auto ran = onNextModal([&](QWidget* dialog) {
        auto* rates = qobject_cast<QComboBox*>(findChild(dialog, QStringLiteral("codeRateComboBox")));
        ASSERT_NE(rates, nullptr);
        rates->setCurrentIndex((rates->currentIndex() + 1) % rates->count());
        chosen = rates->currentText();
        ModalWatch boxes;
        click(findChild(dialog, QStringLiteral("confirmButton")));
        told = boxes.texts();
    });
    window->on_settingBtn_clicked();
    ASSERT_TRUE(*ran);
    EXPECT_EQ(told, QStringList{QStringLiteral("新的推流设置无法应用，仍使用原来的设置")});
    EXPECT_EQ(window->outputHandler.get(), working);

    EXPECT_EQ(config_get_string(profile, "AdvOut", "FFVBitrate"), ffBefore);
    EXPECT_EQ(config_has_user_value(profile, "AdvOut", "FFVBitrate"), ffStored);
    EXPECT_EQ(config_get_uint(profile, "SimpleOutput", "VBitrate"), simpleBefore);
    char path[512];
    ASSERT_GT(window->BuildProfilePath(path, sizeof(path), "basic.ini"), 0);
    const std::string stored = readFile(path);
    EXPECT_EQ(stored.find("VBitrate=" + chosen.toStdString()), std::string::npos) << stored;
}

} // namespace
