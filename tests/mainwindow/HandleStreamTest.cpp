/*
 * Checks that scenes and scene items survive a QDataStream as names, and that a display widget
 * copes with libobs having no video. The fixture brings libobs up if nothing else has, and makes
 * two scenes whose names the reading side looks up. Expected bytes are built by hand from plain
 * strings, so writing and reading are checked separately as well as together.
 */
#include "GuiDriver.h"
#include "LiveQTDisplay.h"
#include "mainwindow.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDataStream>
#include <QVariant>
#include <QWindow>
#include <QX11Info>

#include <obs-nix-platform.h>
#include <obs.h>

#include <gtest/gtest.h>

namespace {

// libobs with nothing loaded: scenes and sources by name are all these
// operators need.
class HandleStreamTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The platform and its display must be set before obs_startup. No video reset follows,
        // which the display case relies on.
        if (!obs_initialized()) {
            obs_set_nix_platform(OBS_NIX_PLATFORM_X11_EGL);
            obs_set_nix_platform_display(QX11Info::display());
            ASSERT_TRUE(obs_startup("en-US", nullptr, nullptr));
            // Set after the assertion, so a failed startup is not followed by a shutdown.
            startedHere = true;
        }
        scene = obs_scene_create("DefaultScene");
        inner = obs_scene_create("摄像头场景");
    }
    void TearDown() override
    {
        // The references are dropped here because the members' own destructors run after TearDown,
        // which would be too late once obs_shutdown has run.
        scene = nullptr;
        inner = nullptr;
        if (startedHere)
            obs_shutdown();
    }

    template <class T>
    static QByteArray written(const T& value)
    {
        QByteArray bytes;
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out << value;
        return bytes;
    }
    template <class T>
    static T readBack(const QByteArray& bytes)
    {
        QDataStream in(bytes);
        // Starts out empty, so a look-up that finds nothing can be told by a false value.
        T value;
        in >> value;
        return value;
    }
    static QByteArray names(const QString& first, const QString& second)
    {
        QByteArray bytes;
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out << first << second;
        return bytes;
    }

    bool startedHere = false;
    OBSSceneAutoRelease scene;
    OBSSceneAutoRelease inner;
};

TEST_F(HandleStreamTest, SceneItemsTravelAsSceneAndSourceNames)
{
    // A scene is itself a source, so the inner scene can serve as the item's source.
    const OBSSceneItem item = obs_scene_add(scene, obs_scene_get_source(inner));
    ASSERT_TRUE(item);

    const QByteArray bytes = written(item);
    EXPECT_EQ(bytes, names(QStringLiteral("DefaultScene"), QStringLiteral("摄像头场景")));
    // Compares pointers: reading must find the existing item, not make another like it.
    EXPECT_EQ(readBack<OBSSceneItem>(bytes), item.Get());

    // One name is wrong in each row, so both look-ups are shown to matter.
    const struct {
        QString scene, source;
    } missing[] = {
        {QStringLiteral("DefaultScene"), QStringLiteral("no such source")},
        {QStringLiteral("no such scene"), QStringLiteral("摄像头场景")},
    };
    for (const auto& row : missing)
        EXPECT_FALSE(readBack<OBSSceneItem>(names(row.scene, row.source))) << row.scene.toStdString();

    // A scene is written as its bare name, byte for byte the same as a QString.
    EXPECT_EQ(written(OBSScene(scene.Get())), written(QStringLiteral("DefaultScene")));
    EXPECT_EQ(readBack<OBSScene>(written(QStringLiteral("DefaultScene"))), scene.Get());
}

TEST_F(HandleStreamTest, ANameThatIsNoSceneGivesNothingAndHoldsNothing)
{
    obs_source_t* plain = obs_source_create("quorvel_no_such_type", "plain source", nullptr, nullptr);
    ASSERT_NE(plain, nullptr);
    // The name does exist, but it belongs to a source that is no scene.
    EXPECT_FALSE(readBack<OBSScene>(written(QStringLiteral("plain source"))));
    obs_source_release(plain);
    // The creator's reference is gone by now, so the source could still be found here only if
    // reading had kept one.
    OBSSourceAutoRelease left = obs_get_source_by_name("plain source");
    EXPECT_FALSE(left) << "the look-up's reference was given back";
}

TEST_F(HandleStreamTest, RegisteredMetatypesStreamThroughVariants)
{
    mainwindow window; // registers the metatypes and their stream operators
    const OBSSceneItem item = obs_scene_add(scene, obs_scene_get_source(inner));

    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out << QVariant::fromValue(item);
        // Two empty pointers go in and an empty vector comes out: the count is not kept either.
        out << QVariant::fromValue(std::vector<std::shared_ptr<OBSSignal>>(2));
    }
    QDataStream in(bytes);
    // Read in the order written; the stream has no other way to tell the values apart.
    QVariant itemBack, signalsBack;
    in >> itemBack >> signalsBack;
    EXPECT_EQ(itemBack.value<OBSSceneItem>(), item.Get());
    EXPECT_TRUE(signalsBack.isValid());
    EXPECT_TRUE(signalsBack.value<std::vector<std::shared_ptr<OBSSignal>>>().empty()) << "connections are not written";
}

} // namespace

// libobs started without video (before its first reset, or after a reset
// that failed once it had stopped the old video): a shown display waits
// for video instead of asking libobs for what it doesn't have.
TEST_F(HandleStreamTest, DisplayShownWhileLibobsHasNoVideoMakesNoDisplay)
{
    LiveQTDisplay display;
    display.resize(320, 180);
    display.show();
    // Exposure matters because a window that isn't on screen yet would have no display anyway, and
    // the checks below would prove nothing.
    ASSERT_TRUE(quorvel::test::gui::waitFor([&] { return display.windowHandle()->isExposed(); }));
    // Resizing and repainting give the widget further occasions to make a display, and it must
    // pass them all up.
    display.resize(400, 240);
    display.repaint();
    QCoreApplication::processEvents();
    EXPECT_EQ(display.GetDisplay(), nullptr);
    EXPECT_FALSE(display.isDrawing());
}
