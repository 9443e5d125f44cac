// The source property dialogs on the real main window and libobs under the
// test's own X server: live edits reach the source at once, cancel puts the
// opening settings back, confirm keeps them and names and adds a new source.

#include "DialogTestSupport.h"
#include "EngineWindowFixture.h"

#include "GuiDriver.h"
#include "MovieDialog.h"
#include "PictureDialog.h"
#include "PropertiesDialog.h"
#include "SceneItems.h"
#include "TestSupport.h"
#include "TextDialog.h"
#include "mainwindow.h"

#include <QTest>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include <filesystem>
#include <functional>
#include <map>

using namespace quorvel::test;

namespace {

// Drives the source dialogs through their widgets and checks the result in libobs, not only on
// screen. A case usually puts a source with known settings into the window's scene, queues answers
// for the file, colour or font choosers, clicks, and then reads the settings back. Edits are
// checked while the dialog is open, and the effect of cancel or confirm once it has closed.
// Anything that blocks, such as a modal dialog or message box, needs its handler armed before the
// click or slot call that opens it. The cases share the window's scene, so it is emptied after
// each one.
class SourceDialogsTest : public testing::Test {
protected:
    void SetUp() override
    {
        window = openMainWindowWithEngine();
        ASSERT_NE(window, nullptr);
        scene = windowScene(window);
        ASSERT_TRUE(scene);
    }

    // What the case put into the scene leaves it while the window still
    // listens to the scene.
    void TearDown() override
    {
        // TearDown also runs after a failed assertion in SetUp, when the scene may never have been
        // fetched.
        if (scene)
            emptyScene();
    }

    // Also called between table rows, so that names and items from one row cannot affect the next.
    // The loop walks a list gathered beforehand, so removing an item does not disturb the walk.
    void emptyScene()
    {
        // Removed outside the scene's lock, which freeing a source on the
        // graphics thread waits for.
        for (const OBSSceneItem& item : sceneItemsBottomUp(scene))
            obs_sceneitem_remove(item);
    }

    // A source of the type already in the scene, as the user left it.
    OBSSource addExisting(const char* typeId, const char* name, obs_data_t* settings)
    {
        // The creation reference is dropped when this function returns. The scene item holds its
        // own reference and the returned OBSSource adds another, so the source outlives the call
        // without leaking.
        OBSSourceAutoRelease source = obs_source_create(typeId, name, settings, nullptr);
        obs_sceneitem_t* item = obs_scene_add(scene, source);
        EXPECT_NE(item, nullptr);
        return OBSSource(source.Get());
    }

    mainwindow* window = nullptr;
    OBSScene scene;
    TempDir files;
    // Answers are queued per kind and must be pushed before the click that opens the chooser. With
    // nothing queued a chooser behaves as cancelled, which CancelledChoosersWriteNothing relies
    // on.
    ScriptedChoosers choosers;
};

// Opens three dialogs in turn on one source: one cancelled by button, one by Escape, one
// confirmed. The first two must leave nothing behind that the third could trip over, in particular
// no second chroma key filter.
TEST_F(SourceDialogsTest, PictureEditsLiveCancelRestoresConfirmKeepsOneChromaKey)
{
    const std::string first = writePicture(files.path(), "first.png", Qt::red);
    const std::string second = writePicture(files.path(), "second.png", Qt::blue);
    OBSDataAutoRelease settings = obs_data_create();
    obs_data_set_string(settings, "file", first.c_str());
    OBSSource picture = addExisting("image_source", "Logo", settings);

    // Looks the filter up afresh on each call, so a check sees what is on the source now. The
    // result is null when the picture has no such filter, hence the assertion before its opacity
    // is read.
    auto filterOf = [&] {
        OBSSourceAutoRelease filter = obs_source_get_filter_by_name(picture, obs_source_get_display_name("chroma_key_filter"));
        return OBSSource(filter.Get());
    };
    // The cancel button and Escape leave the picture and its opacity as they
    // were, in the source and in what the scene file would save.
    for (const bool escape : {false, true}) {
        SCOPED_TRACE(escape ? "Escape" : "cancel button");
        {
            // The inner block destroys the dialog before the checks below it, so they see the
            // source as it stays after the dialog is gone. The last argument, true, opens the
            // dialog for editing a source that already exists.
            PictureDialog dialog(window, picture, "image_source", updateSource, true);
            dialog.show();
            choosers.files.push_back(QString::fromStdString(second));
            gui::click(child<QPushButton>(&dialog, "selectPictureButton"));
            EXPECT_EQ(settingText(picture, "file"), second) << "the choice reaches the source at once";
            EXPECT_EQ(child<QLineEdit>(&dialog, "pathLineEdit")->text().toStdString(), second);

            // Setting the value emits the slider's change signal just as dragging would, so the
            // label and the filter follow without a mouse.
            child<QSlider>(&dialog, "transparencySlider")->setValue(40);
            EXPECT_EQ(child<QLabel>(&dialog, "percentLabel")->text(), QStringLiteral("40%"));
            if (escape)
                QTest::keyClick(&dialog, Qt::Key_Escape);
            else
                gui::click(child<QPushButton>(&dialog, "cancelButton"));
            // 0 is QDialog's rejected result. Both the button and Escape have to end there.
            EXPECT_EQ(dialog.result(), 0);
        }
        EXPECT_EQ(settingText(picture, "file"), first);
        ASSERT_TRUE(filterOf());
        // The filter itself survives a cancel, but its opacity is back at 100 although the slider
        // had been moved to 40.
        EXPECT_EQ(settingInt(filterOf(), "opacity"), 100);
    }
    {
        PictureDialog dialog(window, picture, "image_source", updateSource, true);
        dialog.show();
        // This is the third dialog on the same picture. If opening added a filter without looking
        // for the earlier one, the count would have grown beyond 1.
        EXPECT_EQ(obs_source_filter_count(picture), 1u) << "opening again finds the filter by its name";
        choosers.files.push_back(QString::fromStdString(second));
        gui::click(child<QPushButton>(&dialog, "selectPictureButton"));
        child<QSlider>(&dialog, "transparencySlider")->setValue(40);
        screenshotOf(&dialog, "picture-dialog");
        gui::click(child<QPushButton>(&dialog, "confirmButton"));
        // 1 is QDialog's accepted result, the counterpart of the 0 checked after a cancel.
        EXPECT_EQ(dialog.result(), 1);
    }
    EXPECT_EQ(settingText(picture, "file"), second);
    EXPECT_EQ(settingInt(filterOf(), "opacity"), 40);
    EXPECT_EQ(sceneSourceNames(scene), std::vector<std::string>{"Logo"}) << "editing adds nothing and renames nothing";
}

// Leaves the chooser queues empty, so each click opens a chooser that returns no choice. The
// dialog must treat that as no edit at all: no signal, no changed key and no changed label.
TEST_F(SourceDialogsTest, CancelledChoosersWriteNothing)
{
    OBSDataAutoRelease settings = obs_data_create();
    obs_data_set_string(settings, "text", "keep");
    // The integer holds alpha, blue, green, red from the high byte down. 0xff0000ff is therefore
    // alpha ff, blue 00, green 00, red ff, while Qt's text form puts red right after alpha and
    // reads #ffff0000.
    obs_data_set_int(settings, "color1", 0xff0000ff);
    OBSSource text = addExisting("text_ft2_source", "Caption", settings);
    OBSDataAutoRelease before = obs_source_get_settings(text);
    // libobs returns the source's own settings object with a reference added, not a copy, so
    // `before` changes along with the source. Copying the JSON into a string is what freezes the
    // opening state for the comparison.
    const std::string json = obs_data_get_json(before);

    TextDialog dialog(window, text, "text_ft2_source", updateSource, true);
    dialog.show();
    int changes = 0;
    QObject::connect(&dialog, &OBSDialog::Changed, [&] { ++changes; });
    // The order matters: color1 is clicked last, so the initial colour recorded by the choosers is
    // the one stored under color1 above.
    for (const char* button : {"fontPushButton", "color2PushButton", "color1PushButton"})
        gui::click(child<QPushButton>(&dialog, button));
    EXPECT_EQ(choosers.asked, 3);
    EXPECT_EQ(choosers.lastInitialColor, QColor(255, 0, 0, 255)) << "the colour chooser starts on opaque red";
    EXPECT_EQ(changes, 0);
    OBSDataAutoRelease after = obs_source_get_settings(text);
    // Comparing the whole JSON also catches a key that was merely added, which a check of single
    // values would miss.
    EXPECT_EQ(obs_data_get_json(after), json);
    EXPECT_EQ(child<QLineEdit>(&dialog, "color1LineEdit")->text(), QStringLiteral("#ffff0000"));
    gui::click(child<QPushButton>(&dialog, "textCancelButton"));
}

// The first dialog changes text, colour, font and outline, checking each edit in the source, and
// then cancels. The second repeats only the text edit and confirms, which shows that the restore
// belongs to cancel and not to closing as such.
TEST_F(SourceDialogsTest, TextEditsLiveCancelRestoresConfirmKeeps)
{
    OBSDataAutoRelease settings = obs_data_create();
    obs_data_set_string(settings, "text", "hello");
    obs_data_set_int(settings, "color1", 0xff0000ff); // opaque red
    OBSSource text = addExisting("text_ft2_source", "Caption", settings);
    OBSDataAutoRelease opening = obs_source_get_settings(text);
    // Taken as a string because the settings object is shared with the source and will follow the
    // live edits.
    const std::string openingJson = obs_data_get_json(opening);

    QFont boldItalic(QStringLiteral("DejaVu Sans"), 20);
    boldItalic.setBold(true);
    boldItalic.setItalic(true);
    {
        TextDialog dialog(window, text, "text_ft2_source", updateSource, true);
        dialog.show();
        EXPECT_EQ(child<QLineEdit>(&dialog, "color1LineEdit")->text(), QStringLiteral("#ffff0000"));
        EXPECT_EQ(child<QLineEdit>(&dialog, "fontLineEdit")->text().toStdString().find("常规") != std::string::npos,
                  true)
            << "a font without a style reads as regular";

        child<QLineEdit>(&dialog, "textLineEdit")->setText(QStringLiteral("hello world"));
        EXPECT_EQ(settingText(text, "text"), "hello world");

        // Read before the click because the chosen colour replaces it at once, and the next check
        // needs the value the chooser was opened with.
        const long long color2Before = settingInt(text, "color2");
        choosers.colors.push_back(QColor(0x12, 0x34, 0x56, 0x78));
        gui::click(child<QPushButton>(&dialog, "color2PushButton"));
        EXPECT_EQ(choosers.lastInitialColor, colorFromInt(color2Before)) << "the chooser starts on the stored colour";
        // Red 12, green 34, blue 56 and alpha 78 are stored with alpha highest and red lowest,
        // giving 0x78563412. The label shows the same colour as alpha, red, green, blue:
        // #78123456. Four different bytes make any swapped channel visible.
        EXPECT_EQ(settingInt(text, "color2"), 0x78563412);
        EXPECT_EQ(child<QLineEdit>(&dialog, "color2LineEdit")->text(), QStringLiteral("#78123456"));

        choosers.fonts.push_back(boldItalic);
        gui::click(child<QPushButton>(&dialog, "fontPushButton"));
        OBSDataAutoRelease live = obs_source_get_settings(text);
        // The font is a nested object inside the settings. obs_data_get_obj returns it with a
        // reference added, which the auto-release type drops.
        OBSDataAutoRelease font = obs_data_get_obj(live, "font");
        EXPECT_STREQ(obs_data_get_string(font, "face"), "DejaVu Sans");
        EXPECT_STREQ(obs_data_get_string(font, "fontStyle"), "Bold Italic");
        // The style name goes under "fontStyle", while "style" stays empty. Bold and italic reach
        // the font through the flags checked next.
        EXPECT_STREQ(obs_data_get_string(font, "style"), "");
        // The libobs font flags are bits: bold is 1 and italic is 2, so a bold italic font stores
        // 1 + 2 = 3.
        EXPECT_EQ(obs_data_get_int(font, "flags"), 3);
        EXPECT_EQ(obs_data_get_int(font, "size"), 20);
        EXPECT_EQ(child<QLineEdit>(&dialog, "fontLineEdit")->text(),
                  QStringLiteral("名称:DejaVu Sans;  样式:粗体 斜体;  大小:20"));

        gui::click(child<QCheckBox>(&dialog, "outlineCheckBox"));
        OBSDataAutoRelease outlined = obs_source_get_settings(text);
        EXPECT_TRUE(obs_data_get_bool(outlined, "outline"));
        EXPECT_GT(dialog.findChild<TextPreviewWidget*>()->drawingPointSize(), 0);
        screenshotOf(&dialog, "text-dialog");
        gui::click(child<QPushButton>(&dialog, "textCancelButton"));
    }
    OBSDataAutoRelease restored = obs_source_get_settings(text);
    // By now the edits have added a font and an outline and replaced the text and a colour.
    // Writing old values over the new ones would leave the added keys in place, so equality here
    // requires that the restore removes them too.
    EXPECT_EQ(obs_data_get_json(restored), openingJson) << "keys added since opening are gone";
    {
        TextDialog dialog(window, text, "text_ft2_source", updateSource, true);
        dialog.show();
        child<QLineEdit>(&dialog, "textLineEdit")->setText(QStringLiteral("kept"));
        gui::click(child<QPushButton>(&dialog, "textConfirmButton"));
        EXPECT_EQ(dialog.result(), 1);
    }
    EXPECT_EQ(settingText(text, "text"), "kept");
}

// Runs one refusal per dialog type. The source is created without settings, so its text or path is
// empty, and confirming must bring up the message, keep the dialog open and leave the scene
// untouched.
TEST_F(SourceDialogsTest, EmptyTextOrPathIsRefusedWithTheSystemsMessage)
{
    struct Case {
        const char* typeId;
        const char* confirm;
        QString message;
        // Builds the dialog for a row. The caller owns the returned pointer, and the false passed
        // as the last constructor argument opens the dialog for adding, not editing.
        std::function<OBSDialog*(OBSSource)> make;
    };
    const Case cases[] = {
        {"text_ft2_source", "textConfirmButton", QStringLiteral("请添加文字"),
         [&](OBSSource s) { return new TextDialog(window, s, "text_ft2_source", updateSource, false); }},
        {"image_source", "confirmButton", QStringLiteral("请添加图片"),
         [&](OBSSource s) { return new PictureDialog(window, s, "image_source", updateSource, false); }},
        {"ffmpeg_source", "movieConfirmButton", QStringLiteral("请添加媒体文件"),
         [&](OBSSource s) { return new MovieDialog(window, s, "ffmpeg_source", updateSource, false); }},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.typeId);
        // Held only by this loop and never put into the scene, so a name found in the scene
        // afterwards could only have been added by the dialog.
        OBSSourceAutoRelease source = obs_source_create(row.typeId, row.typeId, nullptr, nullptr);
        std::unique_ptr<OBSDialog> dialog(row.make(OBSSource(source.Get())));
        dialog->show();
        QString shown;
        // Armed before confirm is clicked, because the message box holds up that click until it is
        // answered. The button is looked up inside the box, since the picture dialog has a
        // confirmButton of its own.
        auto answered = onNextMessageBox([&](QWidget* box) {
            shown = messageText(box);
            gui::click(gui::findChild(box, QStringLiteral("confirmButton")));
        });
        gui::click(child<QPushButton>(dialog.get(), row.confirm));
        // The handler sets this flag when it has run. Without the check, a box that never appeared
        // would show up only as an empty message.
        EXPECT_TRUE(*answered);
        EXPECT_EQ(shown, row.message);
        EXPECT_TRUE(dialog->isVisible()) << "the dialog stays open";
        EXPECT_TRUE(sceneSourceNames(scene).empty());
        // The table holds no cancel name, so it is derived from the confirm name. Going through
        // std::string compares the characters; comparing two const char pointers would compare
        // addresses.
        gui::click(child<QPushButton>(dialog.get(), row.confirm == std::string("confirmButton") ? "cancelButton"
                                                    : row.confirm == std::string("textConfirmButton")
                                                        ? "textCancelButton"
                                                        : "movieCancelButton"));
    }
}

// Opens a clip whose file does not exist, picks one that does, and cancels. The missing mark must
// follow the path both ways, and cancel must bring back even a path that leads nowhere.
TEST_F(SourceDialogsTest, MediaEditsLiveAndAGoneFileIsShownMarked)
{
    const std::string gone = files.path() + "/gone.mp4";
    // A still picture is enough here, since the case looks at the stored path and at whether the
    // file exists, not at playback.
    const std::string present = writePicture(files.path(), "still.png", Qt::green);
    OBSDataAutoRelease settings = obs_data_create();
    obs_data_set_string(settings, "local_file", gone.c_str());
    // The dialog has no control for this key. It is set so that a restore that wrote back only the
    // displayed fields would be noticed.
    obs_data_set_bool(settings, "looping", true);
    OBSSource media = addExisting("ffmpeg_source", "Clip", settings);
    {
        MovieDialog dialog(window, media, "ffmpeg_source", updateSource, true);
        dialog.show();
        auto* path = child<QLineEdit>(&dialog, "pathLineEdit");
        EXPECT_EQ(path->text().toStdString(), gone);
        // The mark is a dynamic property on the line edit. It has to be set on opening, before any
        // edit, and cleared again once an existing file is chosen.
        EXPECT_TRUE(path->property("missing").toBool());
        screenshotOf(&dialog, "media-dialog-missing-file");
        choosers.files.push_back(QString::fromStdString(present));
        gui::click(child<QPushButton>(&dialog, "addMovieButton"));
        EXPECT_EQ(settingText(media, "local_file"), present);
        EXPECT_FALSE(path->property("missing").toBool());
        gui::click(child<QPushButton>(&dialog, "movieCancelButton"));
    }
    EXPECT_EQ(settingText(media, "local_file"), gone);
    OBSDataAutoRelease restored = obs_source_get_settings(media);
    EXPECT_TRUE(obs_data_get_bool(restored, "looping")) << "settings the dialog does not show keep their value";
    {
        MovieDialog dialog(window, media, "ffmpeg_source", updateSource, true);
        dialog.show();
        choosers.files.push_back(QString::fromStdString(present));
        gui::click(child<QPushButton>(&dialog, "addMovieButton"));
        gui::click(child<QPushButton>(&dialog, "movieConfirmButton"));
    }
    EXPECT_EQ(settingText(media, "local_file"), present);
}

// For each add button the dialog is cancelled once and then confirmed twice. The second confirm
// meets the name taken by the first and has to step aside with a suffix.
TEST_F(SourceDialogsTest, AddButtonsNameNewSourcesAfterTheTypeAndCancelAddsNothing)
{
    const std::string picture = writePicture(files.path(), "add.png", Qt::yellow);
    struct Case {
        // Calls the button's slot directly. The call returns only after the modal dialog has
        // closed, so the checks that follow it need no waiting.
        std::function<void()> press;
        // Enters the least the dialog needs for confirm to be accepted. It runs on every opening,
        // cancelled or not, and a row that chooses a file queues one answer per run, so none is
        // left over for the next opening.
        std::function<void(QWidget*)> fill;
        const char* confirm;
        const char* cancel;
        const char* typeId;
    };
    const Case cases[] = {
        {[&] { window->on_pictureCaptureBtnPop_clicked(); },
         [&](QWidget* d) {
             choosers.files.push_back(QString::fromStdString(picture));
             gui::click(gui::findChild(d, QStringLiteral("selectPictureButton")));
         },
         "confirmButton", "cancelButton", "image_source"},
        {[&] { window->on_textCaptureBtn_clicked(); },
         [&](QWidget* d) { qobject_cast<QLineEdit*>(gui::findChild(d, QStringLiteral("textLineEdit")))->setText("hi"); },
         "textConfirmButton", "textCancelButton", "text_ft2_source"},
        {[&] { window->on_movieCaptureBtn_clicked(); },
         [&](QWidget* d) {
             choosers.files.push_back(QString::fromStdString(picture));
             gui::click(gui::findChild(d, QStringLiteral("addMovieButton")));
         },
         "movieConfirmButton", "movieCancelButton", "ffmpeg_source"},
        {[&] { window->on_screenCaptureBtnPop_clicked(); }, [](QWidget*) {}, "confirmButton", "cancelButton",
         "monitor_capture"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.typeId);
        const std::string name = obs_source_get_display_name(row.typeId);
        const size_t before = sceneSourceNames(scene).size();

        auto cancelled = gui::onNextModal([&](QWidget* dialog) {
            row.fill(dialog);
            gui::click(gui::findChild(dialog, QString::fromLatin1(row.cancel)));
        }, kModalWait);
        row.press();
        EXPECT_TRUE(*cancelled);
        EXPECT_EQ(sceneSourceNames(scene).size(), before) << "cancel adds nothing";

        // The first round gives the plain display name. In the second round that name belongs to
        // the source just added, which is still in the scene, so the new one gets the same name
        // followed by _1.
        for (const std::string& expected : {name, name + "_1"}) {
            auto confirmed = gui::onNextModal([&](QWidget* dialog) {
                row.fill(dialog);
                gui::click(gui::findChild(dialog, QString::fromLatin1(row.confirm)));
            }, kModalWait);
            row.press();
            EXPECT_TRUE(*confirmed);
            const auto names = sceneSourceNames(scene);
            ASSERT_FALSE(names.empty());
            // The newest source comes first in the list, so the front entry is the one this round
            // added.
            EXPECT_EQ(names.front(), expected);
            // Looking the name up in libobs shows that the final name is on the source itself and
            // that it has the row's type.
            OBSSourceAutoRelease added = obs_get_source_by_name(expected.c_str());
            ASSERT_TRUE(added);
            EXPECT_STREQ(obs_source_get_id(added), row.typeId);
        }
    }
}

// Names of libobs's input sources that more than one source has.
std::vector<std::string> sharedSourceNames()
{
    std::map<std::string, int> counts;
    // libobs takes a plain function pointer, so the lambda captures nothing and reaches the map
    // through the data argument. Returning true keeps the enumeration going.
    obs_enum_sources(
        [](void* data, obs_source_t* source) {
            ++(*static_cast<std::map<std::string, int>*>(data))[obs_source_get_name(source)];
            return true;
        },
        &counts);
    std::vector<std::string> shared;
    for (const auto& [name, count] : counts)
        if (count > 1)
            shared.push_back(name);
    return shared;
}

// A host may name a source exactly like a type id; that type's add button
// still makes a new source, the host's stays once in the scene under its
// name, and no two sources share a name, not even while the dialog is open.
TEST_F(SourceDialogsTest, AddButtonsMakeANewSourceWhateverTheHostNamedTheirs)
{
    const std::string picture = writePicture(files.path(), "add.png", Qt::yellow);
    // Makes a fill step for a given button. The button name is copied into the returned function,
    // but the picture path is held by reference, so `picture` has to outlive the table.
    auto pick = [&](const char* button) {
        return [this, &picture, button](QWidget* d) {
            choosers.files.push_back(QString::fromStdString(picture));
            gui::click(gui::findChild(d, QString::fromLatin1(button)));
        };
    };
    const auto noFill = [](QWidget*) {};
    struct Case {
        const char* typeId;
        // In most rows this equals the type id, the case where looking for a source by type id
        // would find the host's. The last row uses an unrelated name as the ordinary case.
        const char* hostName; // of the host's source of the type, already in the scene
        std::function<void()> press;
        std::function<void(QWidget*)> fill;
        const char* confirm; // null: the dialog is cancelled (no camera here to confirm)
        const char* cancel;
    };
    const Case cases[] = {
        {"monitor_capture", "monitor_capture", [&] { window->on_screenCaptureBtn_clicked(); }, noFill,
         "confirmButton", "cancelButton"},
        {"window_capture", "window_capture", [&] { window->on_windowCaptureBtn_clicked(); }, noFill,
         "confirmButton", "cancelButton"},
        {"game_capture", "game_capture", [&] { window->on_selectGameBtnPop_clicked(); }, noFill, "confirmButton",
         "cancelButton"},
        {"dshow_input", "dshow_input", [&] { window->on_videoCaptureBtn_clicked(); }, noFill, nullptr,
         "cancelButton"},
        {"image_source", "image_source", [&] { window->on_pictureCaptureBtn_clicked(); },
         pick("selectPictureButton"), "confirmButton", "cancelButton"},
        {"text_ft2_source", "text_ft2_source", [&] { window->on_textCaptureBtnPop_clicked(); },
         [](QWidget* d) {
             qobject_cast<QLineEdit*>(gui::findChild(d, QStringLiteral("textLineEdit")))->setText("hi");
         },
         "textConfirmButton", "textCancelButton"},
        {"ffmpeg_source", "ffmpeg_source", [&] { window->on_movieCaptureBtn_clicked(); }, pick("addMovieButton"),
         "movieConfirmButton", "movieCancelButton"},
        {"image_source", "Logo", [&] { window->on_pictureCaptureBtn_clicked(); }, pick("selectPictureButton"),
         "confirmButton", "cancelButton"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(std::string(row.typeId) + " beside a source named " + row.hostName);
        // Clears the source added by the previous row. The picture type appears twice, and its
        // display name must be free again the second time or the result would carry a suffix.
        emptyScene();
        OBSSource host = addExisting(row.typeId, row.hostName, nullptr);

        // Starts at the failing value, so a modal that is not an OBSDialog fails the checks
        // instead of passing unseen.
        bool openedTheHost = true;
        bool adding = false;
        std::string openedType;
        std::vector<std::string> sharedWhileOpen;
        bool confirmable = false;
        auto answered = gui::onNextModal([&](QWidget* d) {
            if (auto* dialog = qobject_cast<OBSDialog*>(d)) {
                openedTheHost = dialog->source() == host.Get();
                adding = !dialog->editing();
                openedType = obs_source_get_id(dialog->source());
            }
            // Sampled before anything is filled in or confirmed, since a temporary clash of names
            // could be gone again once the dialog closes.
            sharedWhileOpen = sharedSourceNames();
            row.fill(d);
            QWidget* confirm = row.confirm ? gui::findChild(d, QString::fromLatin1(row.confirm)) : nullptr;
            confirmable = confirm && confirm->isEnabled();
            // Falls back to cancel when the row has no confirm button or it is disabled. The modal
            // then still ends and the row reports a failure, where clicking a disabled button
            // would leave the slot call waiting.
            gui::click(confirmable ? confirm : gui::findChild(d, QString::fromLatin1(row.cancel)));
        }, kModalWait);
        row.press();
        // Fatal because the values checked below are filled in by the handler. If it never ran
        // they would only hold their starting values.
        ASSERT_TRUE(*answered);
        EXPECT_FALSE(openedTheHost) << "the add button opened the host's source";
        EXPECT_TRUE(adding);
        EXPECT_EQ(openedType, row.typeId);
        EXPECT_EQ(sharedWhileOpen, std::vector<std::string>{});
        EXPECT_EQ(sharedSourceNames(), std::vector<std::string>{});
        EXPECT_STREQ(obs_source_get_name(host), row.hostName) << "the host's source keeps its name";

        // The host's source always remains, and a confirmed one goes in front of it. The camera
        // row therefore expects just dshow_input, while the text row expects the type's display
        // name followed by text_ft2_source.
        std::vector<std::string> expected{row.hostName};
        if (row.confirm) {
            EXPECT_TRUE(confirmable) << row.confirm << " was disabled";
            expected.insert(expected.begin(), obs_source_get_display_name(row.typeId));
        }
        EXPECT_EQ(sceneSourceNames(scene), expected);
        if (row.confirm) {
            OBSSourceAutoRelease added = obs_get_source_by_name(expected.front().c_str());
            ASSERT_TRUE(added);
            EXPECT_STREQ(obs_source_get_id(added), row.typeId);
        }
    }
}

TEST_F(SourceDialogsTest, DeviceDialogFillsFromTheListAndAGoneWindowNeverCrashes)
{
    // A new display source runs with the display the box shows.
    OBSSourceAutoRelease monitor = obs_source_create("monitor_capture", "monitor_capture", nullptr, nullptr);
    {
        PropertiesDialog dialog(window, OBSSource(monitor.Get()), "monitor_capture", updateSource,
                                QStringLiteral("显示器："), false);
        dialog.show();
        auto* combo = child<QComboBox>(&dialog, "comboBox");
        ASSERT_GT(combo->count(), 0);
        EXPECT_EQ(child<QLabel>(&dialog, "label")->text(), QStringLiteral("显示器："));
        // Without a current entry currentData would be invalid and read as 0, which could match
        // the stored number by accident.
        ASSERT_GE(combo->currentIndex(), 0);
        // Nothing has been chosen yet: opening the dialog is enough to write the displayed entry
        // into the source.
        EXPECT_EQ(settingInt(monitor, "monitor"), combo->currentData().toLongLong());
        EXPECT_TRUE(child<QPushButton>(&dialog, "confirmButton")->isEnabled());
        EXPECT_FALSE(child<QLabel>(&dialog, "noCameraLabel")->isVisible());
        screenshotOf(&dialog, "device-dialog");
        gui::click(child<QPushButton>(&dialog, "cancelButton"));
    }

    // A window that closed since: the dialog opens on whatever the list holds now.
    OBSDataAutoRelease settings = obs_data_create();
    // Names a window that the list is not expected to offer, so the dialog cannot simply select
    // the stored entry.
    obs_data_set_string(settings, "window", "4194303\r\nGone away\r\ngone");
    OBSSource capture = addExisting("window_capture", "Old window", settings);
    {
        PropertiesDialog dialog(window, capture, "window_capture", updateSource, QStringLiteral("窗口捕获："), true);
        dialog.show();
        auto* combo = child<QComboBox>(&dialog, "comboBox");
        auto* confirm = child<QPushButton>(&dialog, "confirmButton");
        // What is listed depends on the windows open on the test's display, so both outcomes are
        // accepted. With entries, the first is applied to the source at once; with none, the
        // stored value stays and confirm is disabled.
        EXPECT_EQ(confirm->isEnabled(), combo->count() > 0);
        if (combo->count() > 0)
            EXPECT_EQ(settingText(capture, "window"), combo->itemData(0).toByteArray().toStdString());
        else
            EXPECT_EQ(settingText(capture, "window"), "4194303\r\nGone away\r\ngone");
        gui::click(child<QPushButton>(&dialog, "cancelButton"));
    }
    // Cancel has to undo even the change the dialog made by itself on opening, or a look at the
    // settings would silently redirect the capture.
    EXPECT_EQ(settingText(capture, "window"), "4194303\r\nGone away\r\ngone");

    // The guarded pointer forgets a device dialog once it has closed.
    auto done = gui::onNextModal([](QWidget* dialog) { gui::click(gui::findChild(dialog, QStringLiteral("cancelButton"))); }, kModalWait);
    window->OpenPropertiesDialog(capture, "window_capture", QStringLiteral("窗口捕获："), true);
    EXPECT_TRUE(*done);
    // Waits instead of checking once, because the pointer is cleared when the dialog object is
    // destroyed, which may come only after the call has returned and events have been processed.
    EXPECT_TRUE(gui::waitFor([&] { return window->propertiesDialog.isNull(); }));
}

// This machine has no camera: the camera dialog says so beside its empty
// list and greyed confirm.
TEST_F(SourceDialogsTest, CameraDialogWithoutACameraSaysThereIsNone)
{
    // With a camera present the list would not be empty and every expectation below would be
    // wrong, so the case is skipped instead of failing.
    if (std::filesystem::exists("/dev/video0"))
        GTEST_SKIP() << "this machine has a camera";
    OBSSourceAutoRelease camera = obs_source_create("dshow_input", "dshow_input", nullptr, nullptr);
    PropertiesDialog dialog(window, OBSSource(camera.Get()), "dshow_input", updateSource, QStringLiteral("摄像头："),
                            false);
    dialog.show();
    // The note's visibility and geometry are meaningful only once the window is on screen and laid
    // out.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_EQ(child<QComboBox>(&dialog, "comboBox")->count(), 0);
    EXPECT_FALSE(child<QPushButton>(&dialog, "confirmButton")->isEnabled());
    auto* note = child<QLabel>(&dialog, "noCameraLabel");
    EXPECT_TRUE(note->isVisible());
    EXPECT_TRUE(note->text().contains(QStringLiteral("摄像头")));
    // The text could be set and visible yet lie outside the window, so its rectangle is checked
    // against the dialog's own.
    EXPECT_TRUE(dialog.rect().contains(note->geometry()));
    screenshotOf(&dialog, "camera-dialog-without-camera");
    gui::click(child<QPushButton>(&dialog, "cancelButton"));
}

} // namespace
