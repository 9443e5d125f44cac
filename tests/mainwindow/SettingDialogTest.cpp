// The settings dialog on the real main window: what it loads from the
// profile, what it writes back (only what changed) and what it re-applies.

#include "DialogTestSupport.h"
#include "EngineWindowFixture.h"

#include "BulletSettings.h"
#include "Compositing.h"
#include "GuiDriver.h"
#include "ObsManager.h"
#include "PulseServer.h"
#include "SettingDialog.h"
#include "TestSupport.h"
#include "mainwindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QImage>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStackedWidget>
#include <QTest>

#include <util/config-file.h>

using namespace quorvel::test;
using namespace std::chrono_literals;

namespace {

// Each test gets a main window with a running engine and reads the same in-memory profile the
// window uses. A test first puts values into that profile or picks them in the dialog, drives the
// dialog through withSettings while it is up, and looks at the outcome only after it has closed:
// in the profile, in the saved ini text, in libobs or on the screen. SetUp must have succeeded
// before withSettings is called, because the helper uses the window unchecked.
class SettingDialogTest : public testing::Test {
protected:
    void SetUp() override
    {
        window = openMainWindowWithEngine();
        ASSERT_NE(window, nullptr);
        profile = window->GetProfileConfig();
    }

    // Opens the dialog through the settings button and runs the action on it
    // while it is up; the action closes it.
    void withSettings(const std::function<void(QWidget*)>& action)
    {
        // Armed before the click: the slot below comes back only once the dialog has closed, so
        // nothing after it could still drive the dialog.
        auto ran = gui::onNextModal(action, kModalWait);
        window->on_settingBtn_clicked();
        ASSERT_TRUE(*ran);
    }

    mainwindow* window = nullptr;
    // Borrowed from the window and not closed here. Values set through it stay in memory until
    // something saves the profile.
    config_t* profile = nullptr;
    // Answers for the choosers the dialog opens; a colour has to be queued before the button that
    // asks for it is clicked.
    ScriptedChoosers choosers;
};

// The ini text is searched instead of asking the config, because a config read also answers with
// defaults and could not tell an unwritten key from a stored one.
TEST_F(SettingDialogTest, ConfirmWithoutChangeWritesNoKey)
{
    withSettings([](QWidget* dialog) { gui::click(gui::findChild(dialog, QStringLiteral("confirmButton"))); });
    const std::string ini = readFile(profileFolder() + "/basic.ini");
    for (const char* key : {"OutputCType", "FPSCommon", "FPSInt", "FFVBitrate", "Transparency", "FontColor", "FontSize",
                            "ShowArgsOnTool", "ShowArgsOnDesktop"})
        EXPECT_EQ(ini.find(key), std::string::npos) << key;
}

// The sound and video choices lie inside the dialog's white card, arrows
// included, and without a compositing manager the screen beside the card
// shows the main window beneath, not a black band.
TEST_F(SettingDialogTest, ChoicesLieInsideTheCardWithNothingBesideIt)
{
    ASSERT_FALSE(CompositingWatch::instance()->running());
    mainwindow* beneath = window;
    withSettings([beneath](QWidget* dialog) {
        // Positions and screen pixels mean something only once the dialog is really on the screen.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
        auto* card = gui::findChild(dialog, QStringLiteral("widget_6"));
        // The card as its picture paints it, on a transparent ground.
        QImage panel(card->size(), QImage::Format_ARGB32);
        // A new QImage holds undefined pixels, and the alpha scan below would read them as part of
        // the card.
        panel.fill(Qt::transparent);
        // Only the children are drawn, without the widget's window background, so the alpha left
        // in the picture is what the card itself paints.
        card->render(&panel, QPoint(), QRegion(), QWidget::DrawChildren);
        const int row = panel.height() / 2;
        int cardRight = panel.width() - 1;
        // Walks in from the right edge to the first fully opaque pixel of the middle row. With a
        // panel 400 wide and 10 translucent columns at its right, it goes from 399 down to 389.
        // The result is used below as an x in the dialog, which relies on the card starting at the
        // dialog's left edge.
        while (cardRight > 0 && qAlpha(panel.pixel(cardRight, row)) < 255)
            --cardRight;
        // An opaque last column would leave no strip beside the card to compare.
        ASSERT_LT(cardRight, panel.width() - 1) << "the card has a shadow beside it";

        const struct {
            const char* page;
            const char* combo;
        } choices[] = {
            {"videoPage", "resolutionComboBox"}, {"videoPage", "frameComboBox"}, {"videoPage", "codeRateComboBox"},
            {"audioPage", "mikeComboBox"},       {"audioPage", "systemAudioComboBox"},
        };
        auto* pages = qobject_cast<QStackedWidget*>(gui::findChild(dialog, QStringLiteral("stackedWidget")));
        ASSERT_TRUE(pages);
        for (const auto& choice : choices) {
            // A combo box on a page that is not current is hidden, so its page is brought up
            // before its place is measured.
            pages->setCurrentWidget(gui::findChild(dialog, QString::fromLatin1(choice.page)));
            auto* combo = gui::findChild(dialog, QString::fromLatin1(choice.combo));
            ASSERT_TRUE(gui::waitFor([&] { return combo->isVisible(); }, 5s)) << choice.combo;
            const QRect onDialog(combo->mapTo(dialog, QPoint(0, 0)), combo->size());
            // QRect::right() is the last column inside the rectangle: a box at x 200 and 100 wide
            // ends at 299, and passes from a cardRight of 300 upwards.
            EXPECT_LT(onDialog.right(), cardRight) << choice.combo << ": the choice and its arrow lie inside the card";
        }
        pages->setCurrentIndex(0);

        // Beside the card, along the video choices' rows: what the main
        // window draws there.
        const QImage under = beneath->grab().toImage().convertToFormat(QImage::Format_RGB32);
        // Ties the two pictures together through screen coordinates. With the dialog at (300, 200)
        // and the main window at (100, 100), dialog pixel (400, 60) is screen point (700, 260) and
        // main window pixel (600, 160).
        const QPoint origin = dialog->mapToGlobal(QPoint(0, 0));
        // Kept outside the lambda so that the counts of the last attempt are there for the
        // expectations after the wait.
        int checked = 0, differ = 0;
        const auto besideShowsBeneath = [&] {
            // Taken from the screen, not from the dialog, so it holds what is visible with both
            // windows stacked. Both pictures are RGB32, so alpha cannot make equal colours differ.
            const QImage seen = QGuiApplication::primaryScreen()
                                    ->grabWindow(0, origin.x(), origin.y(), dialog->width(), dialog->height())
                                    .toImage()
                                    .convertToFormat(QImage::Format_RGB32);
            checked = differ = 0;
            for (int y = 60; y < 300; ++y)
                for (int x = cardRight + 2; x < dialog->width(); ++x) {
                    const QPoint at = beneath->mapFromGlobal(origin + QPoint(x, y));
                    // The dialog may reach past the main window; there is nothing to compare
                    // there, and reading the picture outside its bounds is invalid.
                    if (!beneath->rect().contains(at))
                        continue;
                    ++checked;
                    differ += seen.pixel(x, y) != under.pixel(at);
                }
            // Without the first condition, an attempt that compared no pixel would count as a
            // match.
            return checked > 0 && differ == 0;
        };
        // Repeated because the screen may lag behind the last page change. The result is dropped
        // on purpose: the counts checked below say more about a failure.
        gui::waitFor(besideShowsBeneath, 10s);
        gui::screenshot("settings-beside-the-card");
        EXPECT_GT(checked, 0) << "the dialog lies over the main window";
        EXPECT_EQ(differ, 0) << "of " << checked << " pixels beside the card show something else than the main window";
        gui::click(gui::findChild(dialog, QStringLiteral("quitButton")));
    });
}

TEST_F(SettingDialogTest, OverlayTransparencyAndFontSizeLoadAsShown)
{
    // Transparency shows rounded to the nearest ten, so 44 gives 40% and 45 gives 50%, while zero
    // and negative values show as 100%. A font size of 0 shows as 14, and 15 shows as 10.
    const struct {
        int transparency;
        int fontSize;
        const char* shownTransparency;
        const char* shownSize;
    } cases[] = {
        {0, 0, "100%", "14"}, {44, 12, "40%", "12"}, {45, 20, "50%", "20"}, {95, 15, "100%", "10"}, {-3, 18, "100%", "18"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.transparency);
        // Both keys are set in every round, so no row depends on what an earlier one left behind.
        config_set_int(profile, "Bullet", "Transparency", row.transparency);
        config_set_int(profile, "Bullet", "FontSize", row.fontSize);
        QString transparency, size;
        withSettings([&](QWidget* dialog) {
            // Copied out while the dialog is up; the expectations run after it has closed.
            transparency = child<QComboBox>(dialog, "bulletTransparentComboBox")->currentText();
            size = child<QComboBox>(dialog, "fontComboBox")->currentText();
            gui::click(gui::findChild(dialog, QStringLiteral("quitButton")));
        });
        EXPECT_EQ(transparency, QString::fromLatin1(row.shownTransparency));
        EXPECT_EQ(size, QString::fromLatin1(row.shownSize));
    }
}

TEST_F(SettingDialogTest, OverlayAndLivePagesWriteWhatChangedAndReapply)
{
    withSettings([&](QWidget* dialog) {
        // The list row selects the page: 1 is sound, 2 is live and 3 is overlay.
        child<QListWidget>(dialog, "sources")->setCurrentRow(3);
        child<QComboBox>(dialog, "bulletTransparentComboBox")->setCurrentText(QStringLiteral("30%"));
        child<QComboBox>(dialog, "fontComboBox")->setCurrentText(QStringLiteral("18"));
        child<QRadioButton>(dialog, "right")->setChecked(true);
        choosers.colors.push_back(QColor(0x11, 0x22, 0x33));
        gui::click(gui::findChild(dialog, QStringLiteral("colorButton")));
        screenshotOf(dialog, "settings-dialog-overlay");
        child<QListWidget>(dialog, "sources")->setCurrentRow(2);
        child<QCheckBox>(dialog, "toolShowArgsCheckBox")->setChecked(false);
        child<QCheckBox>(dialog, "showArgsCheckBox")->setChecked(true);
        gui::click(gui::findChild(dialog, QStringLiteral("confirmButton")));
    });
    // Stored as a plain number, without the percent sign the box shows.
    EXPECT_EQ(config_get_int(profile, "Bullet", "Transparency"), 30);
    EXPECT_EQ(config_get_int(profile, "Bullet", "FontSize"), 18);
    EXPECT_TRUE(config_get_bool(profile, "Bullet", "Location"));
    EXPECT_STREQ(config_get_string(profile, "Bullet", "FontColor"), "#112233");
    EXPECT_FALSE(config_get_bool(profile, "Live", "ShowArgsOnTool"));
    EXPECT_TRUE(config_get_bool(profile, "Live", "ShowArgsOnDesktop"));
    EXPECT_EQ(bulletFontColor, QColor(0x11, 0x22, 0x33)) << "the overlay settings were reloaded";
    const std::string ini = readFile(profileFolder() + "/basic.ini");
    EXPECT_NE(ini.find("Transparency=30"), std::string::npos) << "the profile was saved";
    EXPECT_EQ(ini.find("FPSCommon"), std::string::npos) << "the untouched video page wrote nothing";
}

TEST_F(SettingDialogTest, VideoChoicesReachTheEngineAndReadBack)
{
    QString resolution;
    withSettings([&](QWidget* dialog) {
        auto* sizes = child<QComboBox>(dialog, "resolutionComboBox");
        ASSERT_EQ(sizes->count(), 5);
        EXPECT_EQ(sizes->itemText(4), QStringLiteral("1920x1080"));
        sizes->setCurrentIndex(3);
        // The text is read from the box instead of being written into the test, so the expected
        // size follows whatever the fourth entry offers.
        resolution = sizes->currentText();
        child<QComboBox>(dialog, "frameComboBox")->setCurrentText(QStringLiteral("20"));
        screenshotOf(dialog, "settings-dialog-video");
        gui::click(gui::findChild(dialog, QStringLiteral("confirmButton")));
    });
    // "1280x720" would split into 1280 and 720. A missing part reads as 0 through value(), which
    // fails the comparison instead of indexing past the end.
    const QStringList size = resolution.split(QLatin1Char('x'));
    obs_video_info video = {};
    ASSERT_TRUE(obs_get_video_info(&video));
    EXPECT_EQ(video.fps_num, 20u);
    EXPECT_EQ(video.fps_den, 1u);
    EXPECT_EQ(video.output_width, size.value(0).toUInt());
    EXPECT_EQ(video.output_height, size.value(1).toUInt());
    EXPECT_STREQ(config_get_string(profile, "Video", "FPSCommon"), "20");

    // A second dialog has to find the choices again from what the first one stored and applied.
    withSettings([&](QWidget* dialog) {
        EXPECT_EQ(child<QComboBox>(dialog, "frameComboBox")->currentText(), QStringLiteral("20"));
        EXPECT_EQ(child<QComboBox>(dialog, "resolutionComboBox")->currentIndex(), 3);
        gui::click(gui::findChild(dialog, QStringLiteral("quitButton")));
    });
}

// The microphone box against a sound server whose devices the test knows:
// none at all, or the private server's one null source.
struct SoundServerCase {
    // Becomes the test name's suffix and part of a screenshot's name, so it may hold only letters
    // and digits.
    const char* name;
    bool withServer;
};

class SettingDialogDevicesTest : public SettingDialogTest, public testing::WithParamInterface<SoundServerCase> {
protected:
    // In the case without a server, PULSE_SERVER names a socket in an empty temporary folder, so
    // clients find nothing there instead of reaching the machine's own sound server.
    void SetUp() override
    {
        // Before the engine starts, so every sound source meets this server.
        if (GetParam().withServer) {
            pulse = std::make_unique<PulseServer>();
            ASSERT_TRUE(pulse->ready());
        } else {
            ::setenv("PULSE_SERVER", ("unix:" + noServer.path() + "/native").c_str(), 1);
        }
        SettingDialogTest::SetUp();
    }

    void TearDown() override
    {
        // The variable is removed only in the case where SetUp set it directly.
        if (!pulse)
            ::unsetenv("PULSE_SERVER");
    }

    TempDir noServer;
    // Stays null in the case without a server, which TearDown uses to tell the two apart.
    std::unique_ptr<PulseServer> pulse;
};

TEST_P(SettingDialogDevicesTest, ResetAppliesTheFirstListedMicrophoneAndAnEmptyListKeepsTheWorkingOne)
{
    OBSDataAutoRelease settings = obs_data_create();
    obs_data_set_string(settings, "device_id", "working-microphone");
    OBSSourceAutoRelease mic = obs_source_create(ObsManager::micSourceId(), "麦克风", settings, nullptr);
    // The output channel takes its own reference, so the source lives on there apart from the one
    // held by mic.
    obs_set_output_source(3, mic);

    QStringList offered;
    withSettings([&](QWidget* dialog) {
        auto* box = child<QComboBox>(dialog, "mikeComboBox");
        // The item data carries the device ids, which are what the source's device_id setting is
        // compared with below.
        for (int i = 0; i < box->count(); ++i)
            offered << box->itemData(i).toString();
        child<QListWidget>(dialog, "sources")->setCurrentRow(1);
        screenshotOf(dialog, std::string("settings-dialog-sound-") + GetParam().name);
        gui::click(gui::findChild(dialog, QStringLiteral("resetSetButton"))); // applies the sound page at once
        gui::click(gui::findChild(dialog, QStringLiteral("quitButton")));
    });

    // Returns a new reference, hence the releasing holder.
    OBSSourceAutoRelease now = obs_get_output_source(3);
    if (!GetParam().withServer) {
        EXPECT_TRUE(offered.isEmpty()) << offered.join(QLatin1Char('|')).toStdString();
        // Compares the objects, not their settings: the same source must still sit on the channel.
        EXPECT_EQ(now.Get(), mic.Get()) << "the working microphone was dropped";
    } else {
        EXPECT_TRUE(offered.contains(QString::fromUtf8(PulseServer::kSourceName)))
            << offered.join(QLatin1Char('|')).toStdString();
        ASSERT_FALSE(offered.isEmpty());
        ASSERT_NE(now, nullptr);
        OBSDataAutoRelease applied = obs_source_get_settings(now);
        EXPECT_EQ(QString::fromUtf8(obs_data_get_string(applied, "device_id")), offered.front());
    }
    // Drops the channel's reference, so the microphone does not stay on the engine's output after
    // this test.
    obs_set_output_source(3, nullptr);
}

INSTANTIATE_TEST_SUITE_P(SoundServers, SettingDialogDevicesTest,
                         testing::Values(SoundServerCase{"none", false}, SoundServerCase{"private", true}),
                         [](const testing::TestParamInfo<SoundServerCase>& info) { return info.param.name; });

} // namespace
