// The desktop-sound and microphone sliders drive their sources' volume in
// libobs (the desktop one also every media file's), switch the buttons'
// looks, open from their buttons and follow the mouse wheel.

#include "EngineWindowFixture.h"
#include "MainWindowStyles.h"
#include "PulseServer.h"
#include "SceneTestSupport.h"
#include "TestSupport.h"

#include <QApplication>
#include <QPushButton>
#include <QSlider>
#include <QWheelEvent>

#include <cmath>

using namespace quorvel::test;

namespace {

// Moves the window's sliders and reads the resulting volumes back from libobs. Channel 1 carries
// the desktop sound and channel 3 the microphone; media files are reached through their scene
// items. The fixture leaves both sliders at 30, where each test begins. Connecting or dropping a
// media file's control is awaited with gui::waitFor, while a slider change on a connected source
// is checked at once. The lookup returns a reference of its own, taken before the automatic one is
// released.
OBSSource channelSource(uint32_t channel)
{
    OBSSourceAutoRelease source = obs_get_output_source(channel);
    return source.Get();
}

// The cubic fader: volume = level³.
bool hasLevel(obs_source_t* source, int percent)
{
    // Compares volumes, not percents: 30 gives 0.3³ = 0.027. A null source yields false, so a wait
    // can poll a channel that is still empty.
    return source && std::fabs(obs_source_get_volume(source) - std::pow(percent / 100.0f, 3.0f)) < 1e-4f;
}

void wheel(QWidget* widget, int delta)
{
    const QPointF at(widget->width() / 2.0, widget->height() / 2.0);
    QWheelEvent event(at, widget->mapToGlobal(at.toPoint()), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    // sendEvent delivers before it returns, so callers can check the slider right away.
    QApplication::sendEvent(widget, &event);
}

struct AudioWindow : ::testing::Test {
    PulseServer pulse;
    mainwindow* window = nullptr;

    void SetUp() override
    {
        ASSERT_TRUE(pulse.ready());
        window = openMainWindowWithEngine();
        ASSERT_NE(window, nullptr);
        // The faders take their sources once libobs activates them.
        ASSERT_TRUE(gui::waitFor([&] {
            window->desktopVolumeSlider->setValue(30);
            window->micVolumeSlider->setValue(30);
            return hasLevel(channelSource(1), 30) && hasLevel(channelSource(3), 30);
        }));
    }
};

} // namespace

TEST_F(AudioWindow, SlidersSetVolumesAndButtonLooks)
{
    // The rows run in order and each changes its slider's value, since Qt signals nothing for a
    // value already set. 50 and 51 are the two sides of the switch from low to high.
    const struct {
        QSlider* slider;
        uint32_t channel;
        QPushButton* button;
        int value;
        const QString& look;
    } cases[] = {
        {window->desktopVolumeSlider, 1, window->ui->audioBtn, 0, speakerMutedStyle},
        {window->desktopVolumeSlider, 1, window->ui->audioBtn, 1, speakerLowStyle},
        {window->desktopVolumeSlider, 1, window->ui->audioBtn, 50, speakerLowStyle},
        {window->desktopVolumeSlider, 1, window->ui->audioBtn, 51, speakerHighStyle},
        {window->desktopVolumeSlider, 1, window->ui->audioBtn, 100, speakerHighStyle},
        {window->micVolumeSlider, 3, window->ui->mikeBtn, 0, micMutedStyle},
        {window->micVolumeSlider, 3, window->ui->mikeBtn, 1, micOnStyle},
        {window->micVolumeSlider, 3, window->ui->mikeBtn, 77, micOnStyle},
    };
    for (const auto& given : cases) {
        given.slider->setValue(given.value);
        EXPECT_TRUE(hasLevel(channelSource(given.channel), given.value)) << given.channel << " at " << given.value;
        EXPECT_EQ(given.button->styleSheet(), given.look) << given.channel << " at " << given.value;
    }
    // The last desktop row left 100, which is 1.0³ = 1; microphone rows acting on channel 1 would
    // have left 0.77³, about 0.457.
    EXPECT_EQ(obs_source_get_volume(channelSource(1)), 1.0f) << "the microphone leaves the desktop sound alone";
}

TEST_F(AudioWindow, MediaFilesFollowTheDesktopSlider)
{
    // Set before the clip exists: 0.4³ = 0.064 differs from the 1.0 a new libobs source starts
    // with, so reaching it shows that the level was applied.
    window->desktopVolumeSlider->setValue(40);
    OBSSceneItem clip = addSource(window, "ffmpeg_source", "Clip");
    obs_source_t* source = obs_sceneitem_get_source(clip);
    EXPECT_TRUE(gui::waitFor([&] { return hasLevel(source, 40); })) << "starts at the desktop level";
    window->desktopVolumeSlider->setValue(70);
    EXPECT_TRUE(hasLevel(source, 70));
    EXPECT_TRUE(hasLevel(channelSource(1), 70));
}

TEST_F(AudioWindow, ButtonsToggleSlidersAndTheWheelMovesThem)
{
    QSlider* desktop = window->desktopVolumeSlider;
    QSlider* mic = window->micVolumeSlider;

    wheel(window->ui->audioBtn, 120);
    EXPECT_EQ(desktop->value(), 30) << "no slider shown, the wheel does nothing";

    gui::click(window->ui->audioBtn);
    EXPECT_TRUE(desktop->isVisible());
    wheel(window->ui->audioBtn, 120);
    EXPECT_EQ(desktop->value(), 30 + desktop->pageStep());
    wheel(window->ui->mikeBtn, 120);
    EXPECT_EQ(mic->value(), 30 + mic->pageStep()) << "over the other button, its own slider";
    // With Qt's default page step of 10, a delta of 8 is worth 8 × 10 / 120, about 0.67 of a step,
    // and -15 is worth -1.25, which moves one down. The 0.67 must not be carried over, or the sum
    // of -0.58 would move nothing.
    wheel(window->ui->audioBtn, 8);
    EXPECT_EQ(desktop->value(), 30 + desktop->pageStep()) << "a step smaller than one moves nothing";
    wheel(window->ui->audioBtn, -15);
    EXPECT_EQ(desktop->value(), 30 + desktop->pageStep() - 1);
    EXPECT_TRUE(hasLevel(channelSource(1), desktop->value()));

    gui::click(window->ui->mikeBtn);
    EXPECT_TRUE(mic->isVisible());
    EXPECT_FALSE(desktop->isVisible()) << "one slider at a time";
    gui::screenshot("audio-microphone-slider");
    gui::click(window->ui->mikeBtn);
    EXPECT_FALSE(mic->isVisible());
}

TEST_F(AudioWindow, RenamedMediaFileKeepsItsVolumeControlAndFreesItsName)
{
    window->desktopVolumeSlider->setValue(40);
    OBSSceneItem first = addSource(window, "ffmpeg_source", "Clip");
    obs_source_t* renamed = obs_sceneitem_get_source(first);
    ASSERT_TRUE(gui::waitFor([&] { return hasLevel(renamed, 40); }));

    // Renamed while its control is in place, so the control has to follow the source, not the name
    // it was made under.
    obs_source_set_name(renamed, "Intro");
    // A new media file under the old name gets a control of its own.
    OBSSceneItem second = addSource(window, "ffmpeg_source", "Clip");
    obs_source_t* newcomer = obs_sceneitem_get_source(second);
    EXPECT_TRUE(gui::waitFor([&] { return hasLevel(newcomer, 40); })) << "the old name still held a control";
    window->desktopVolumeSlider->setValue(60);
    EXPECT_TRUE(hasLevel(renamed, 60));
    EXPECT_TRUE(hasLevel(newcomer, 60));

    // Removing the renamed one ends its control; the other one stays.
    obs_sceneitem_remove(first);
    EXPECT_TRUE(gui::waitFor([&] { return window->mediaFaders.size() == 1; })) << "the renamed source's control leaked";
    // One control left could still be the wrong one, so the key is checked too, then the
    // newcomer's volume at 0.2³ = 0.008.
    EXPECT_EQ(window->mediaFaders.count("Clip"), 1u);
    window->desktopVolumeSlider->setValue(20);
    EXPECT_TRUE(hasLevel(newcomer, 20));
}
