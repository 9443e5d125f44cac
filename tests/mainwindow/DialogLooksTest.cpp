// What the settings and source dialogs show when they open: the overlay's
// colour in its swatch, the text preview's backdrop and large text whole, the window a new window
// capture starts on and the folder a file chooser starts in.

#include "DialogTestSupport.h"
#include "EngineWindowFixture.h"

#include "GuiDriver.h"
#include "MovieDialog.h"
#include "PictureDialog.h"
#include "TestSupport.h"
#include "TextDialog.h"
#include "mainwindow.h"

#include <QComboBox>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <util/config-file.h>

#include <functional>
#include <memory>

using namespace quorvel::test;

namespace {

// What the X server shows of the widget.
QImage onScreen(QWidget* widget)
{
    // Window id 0 grabs from the whole screen, so the widget has to be given in global
    // coordinates, and anything lying over it is in the picture too.
    const QPoint origin = widget->mapToGlobal(QPoint(0, 0));
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, origin.x(), origin.y(), widget->width(), widget->height())
        .toImage();
}

class DialogLooksTest : public testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so the tests can use window without
    // checking it.
    void SetUp() override
    {
        window = openMainWindowWithEngine();
        ASSERT_NE(window, nullptr);
    }

    // A new text source's dialog, shown; no preview when it didn't show.
    struct ShownTextDialog {
        // Members are destroyed in reverse order, so the dialog goes before this reference to its
        // source is released.
        OBSSourceAutoRelease source;
        std::unique_ptr<TextDialog> dialog;
        QWidget* preview = nullptr;
    };

    // The caller has to keep the returned struct for as long as it uses preview, which is looked
    // up inside the dialog the struct owns. Failure to create the source or show the dialog leaves
    // preview null, which callers assert on.
    ShownTextDialog showTextDialog(obs_data_t* settings)
    {
        ShownTextDialog shown;
        shown.source = obs_source_create("text_ft2_source", "Text", settings, nullptr);
        if (!shown.source)
            return shown;
        // OBSSource takes a reference of its own, so the one from obs_source_create stays with
        // shown.source.
        shown.dialog = std::make_unique<TextDialog>(window, OBSSource(shown.source.Get()), "text_ft2_source",
                                                    updateSource, true);
        shown.dialog->show();
        if (QTest::qWaitForWindowExposed(shown.dialog.get()))
            shown.preview = gui::findChild(shown.dialog.get(), QStringLiteral("textPreview"));
        return shown;
    }

    mainwindow* window = nullptr;
    // Answers the choosers the dialogs open: tests queue a colour beforehand or read back the
    // folder a chooser was given.
    ScriptedChoosers choosers;
};

// The rows cover a stored colour that parses, one that doesn't and falls back to yellow, and one
// replaced through the chooser while the dialog is open.
TEST_F(DialogLooksTest, OverlaySwatchShowsTheCurrentColour)
{
    const struct {
        const char* stored;
        QColor chosen; // invalid: nothing chosen
        QColor shown;
    } cases[] = {
        {"#3366cc", QColor(), QColor(0x33, 0x66, 0xcc)},
        {"not a colour", QColor(), QColor(0xff, 0xff, 0x00)},
        {"#3366cc", QColor(0x11, 0x88, 0x22), QColor(0x11, 0x88, 0x22)},
    };
    config_t* profile = window->GetProfileConfig();
    for (const auto& row : cases) {
        config_set_string(profile, "Bullet", "FontColor", row.stored);
        QColor seen;
        // Registered before the dialog opens, because on_settingBtn_clicked returns only after the
        // dialog closes. The callback does all the work meanwhile, and ran tells afterwards
        // whether it was called.
        auto ran = gui::onNextModal(
            [&](QWidget* dialog) {
                child<QListWidget>(dialog, "sources")->setCurrentRow(3);
                QWidget* swatch = child<QPushButton>(dialog, "colorButton");
                if (row.chosen.isValid()) {
                    // Queued before the click, since the click is what asks the chooser for a
                    // colour.
                    choosers.colors.push_back(row.chosen);
                    gui::click(swatch);
                }
                ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
                // The result is not checked here: on a timeout seen keeps the last colour read,
                // and the comparison after the dialog reports it.
                gui::waitFor([&] {
                    seen = onScreen(swatch).pixelColor(swatch->width() / 2, swatch->height() / 2);
                    return seen.rgb() == row.shown.rgb();
                });
                // Closes the dialog, which lets on_settingBtn_clicked return.
                gui::click(gui::findChild(dialog, QStringLiteral("quitButton")));
            },
            kModalWait);
        window->on_settingBtn_clicked();
        ASSERT_TRUE(*ran);
        // QColor::name() gives only #rrggbb, so alpha plays no part in the comparison.
        EXPECT_EQ(seen.name(), row.shown.name()) << row.stored;
    }
}

TEST_F(DialogLooksTest, TextPreviewShowsTheDefaultWhiteTextOnItsBackdrop)
{
    OBSDataAutoRelease settings = obs_data_create();
    obs_data_set_string(settings, "text", "直播间欢迎你 Welcome");
    const ShownTextDialog shown = showTextDialog(settings);
    QWidget* preview = shown.preview;
    ASSERT_NE(preview, nullptr);
    TextDialog& dialog = *shown.dialog;

    // The backdrop of the form around the text, and glyphs lighter than it.
    int backdrop = 0, glyphs = 0;
    // Both counts start again at each poll, so they describe a single grab and don't add up over
    // several frames.
    gui::waitFor([&] {
        const QImage seen = onScreen(preview);
        backdrop = glyphs = 0;
        for (int y = 0; y < seen.height(); ++y)
            for (int x = 0; x < seen.width(); ++x) {
                const QColor pixel = seen.pixelColor(x, y);
                // The backdrop must match exactly, while glyph pixels need a grey of 240 or more.
                // Blended pixels at the glyph edges may fall in neither count, which is why the
                // limits are loose.
                if (pixel.rgb() == qRgb(198, 198, 198))
                    ++backdrop;
                else if (qGray(pixel.rgb()) >= 240)
                    ++glyphs;
            }
        return backdrop > preview->width() * preview->height() / 2 && glyphs > 50;
    });
    screenshotOf(&dialog, "text-dialog-default-text");
    EXPECT_GT(backdrop, preview->width() * preview->height() / 2);
    EXPECT_GT(glyphs, 50) << "the white text stands out from the backdrop";
    gui::click(child<QPushButton>(&dialog, "textCancelButton"));
}

// Large text is shown whole: whatever is drawn (glyphs, outline, shadow)
// stays off the preview's edges.
TEST_F(DialogLooksTest, TextPreviewShowsLargeTextWhole)
{
    // The rows vary length, size, outline and shadow separately, and "gyjpq" adds letters that
    // reach below the baseline.
    const struct {
        const char* text;
        int size;
        bool outline;
        bool shadow;
    } cases[] = {
        {"直播间欢迎你 Welcome", 72, true, true},
        {"直播间欢迎你 Welcome", 72, false, false},
        {"Hi", 72, true, true},
        {"Welcome to the room", 48, false, true},
        {"gyjpq", 96, true, false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.text);
        OBSDataAutoRelease font = obs_data_create();
        obs_data_set_string(font, "face", "Noto Sans CJK SC");
        obs_data_set_int(font, "size", row.size);
        OBSDataAutoRelease settings = obs_data_create();
        obs_data_set_string(settings, "text", row.text);
        // settings keeps its own reference to font, so both can be released independently at the
        // end of the round.
        obs_data_set_obj(settings, "font", font);
        obs_data_set_bool(settings, "outline", row.outline);
        obs_data_set_bool(settings, "drop_shadow", row.shadow);
        const ShownTextDialog shown = showTextDialog(settings);
        QWidget* preview = shown.preview;
        ASSERT_NE(preview, nullptr);
        TextDialog& dialog = *shown.dialog;

        // The box around every pixel that is not the backdrop.
        QRect drawn;
        gui::waitFor([&] {
            const QImage seen = onScreen(preview);
            // Uniting with a null rectangle gives the other one, so the first differing pixel
            // starts the box. Pixels (5, 3) and (9, 7) would give a box 5 wide and 5 high at (5,
            // 3).
            drawn = QRect();
            for (int y = 0; y < seen.height(); ++y)
                for (int x = 0; x < seen.width(); ++x)
                    if (seen.pixelColor(x, y).rgb() != qRgb(198, 198, 198))
                        drawn |= QRect(x, y, 1, 1);
            return drawn.width() > 20;
        });
        screenshotOf(&dialog, std::string("text-dialog-large-") + std::to_string(row.size));
        // A mere speck would also lie within the edges, so the box must be reasonably wide for the
        // next check to mean something.
        EXPECT_GT(drawn.width(), preview->width() / 10) << "nothing drawn";
        // Leaves out a ring one pixel wide: in a preview of 400 by 200 the box may span x 1 to 398
        // and y 1 to 198. Text cut off by the preview would touch that ring.
        EXPECT_TRUE(preview->rect().adjusted(1, 1, -1, -1).contains(drawn))
            << "drawn " << drawn.x() << "," << drawn.y() << " " << drawn.width() << "x" << drawn.height()
            << " in a preview of " << preview->width() << "x" << preview->height();
        gui::click(child<QPushButton>(&dialog, "textCancelButton"));
    }
}

TEST_F(DialogLooksTest, NewWindowCaptureStartsOnAnotherProgramsWindow)
{
    // Another program's window, opened after the program's own.
    ChildProcess other({"xclock", "-title", "OtherProgram"});
    // Fetches the properties anew on each call, so that a window opened since the last poll can
    // turn up. A missing list counts as not found.
    const auto listed = [] {
        obs_properties_t* properties = obs_get_source_properties("window_capture");
        obs_property_t* list = obs_properties_get(properties, "window");
        bool found = false;
        for (size_t i = 0; list && i < obs_property_list_item_count(list); ++i)
            found = found || QString::fromUtf8(obs_property_list_item_name(list, i)).contains(QStringLiteral("OtherProgram"));
        obs_properties_destroy(properties);
        return found;
    };
    // The window must be listed before the dialog opens, or the dialog could not start on it.
    ASSERT_TRUE(gui::waitFor(listed, 20s)) << "xclock's window never showed";

    QString current;
    int rows = 0;
    auto ran = gui::onNextModal(
        [&](QWidget* dialog) {
            auto* combo = child<QComboBox>(dialog, "comboBox");
            // Copied out while the dialog is up, as the checks run after it has closed.
            current = combo->currentText();
            rows = combo->count();
            gui::click(gui::findChild(dialog, QStringLiteral("cancelButton")));
        },
        kModalWait);
    window->on_windowCaptureBtn_clicked();
    ASSERT_TRUE(*ran);
    // With a single row the starting entry would prove nothing about which window is preferred.
    EXPECT_GE(rows, 2) << "the program's own window and the other one";
    EXPECT_TRUE(current.contains(QStringLiteral("OtherProgram"))) << current.toStdString();
}

// A new source starts in the user's folder for its kind, while a source that already has a file
// starts in that file's folder.
TEST_F(DialogLooksTest, FileChoosersStartInTheUsersFolders)
{
    TempDir files;
    const std::string picture = writePicture(files.path(), "logo.png", Qt::red);
    const QString home = QDir::homePath();
    QDir(home).mkpath(QStringLiteral("Pictures"));
    QDir(home).mkpath(QStringLiteral("Videos"));
    const struct {
        const char* typeId;
        std::string file; // the source's file, empty for a new source
        const char* button;
        QString folder;
    } cases[] = {
        {"image_source", {}, "selectPictureButton", home + QStringLiteral("/Pictures")},
        {"ffmpeg_source", {}, "addMovieButton", home + QStringLiteral("/Videos")},
        {"image_source", picture, "selectPictureButton", QString::fromStdString(files.path())},
    };
    for (const auto& row : cases) {
        OBSDataAutoRelease settings = obs_data_create();
        // The two source types keep their path under different keys. A new source gets no key at
        // all, not an empty path.
        if (!row.file.empty())
            obs_data_set_string(settings, std::string(row.typeId) == "image_source" ? "file" : "local_file",
                                row.file.c_str());
        OBSSourceAutoRelease source = obs_source_create(row.typeId, row.typeId, settings, nullptr);
        ASSERT_TRUE(source) << row.typeId;
        std::unique_ptr<OBSDialog> dialog;
        if (std::string(row.typeId) == "image_source")
            dialog = std::make_unique<PictureDialog>(window, OBSSource(source.Get()), row.typeId, updateSource, false);
        else
            dialog = std::make_unique<MovieDialog>(window, OBSSource(source.Get()), row.typeId, updateSource, false);
        // Overwrites the folder left by the previous row, so a button that opens no chooser fails
        // the check and can't pass on an old value.
        choosers.lastFolder = QStringLiteral("(not asked)");
        gui::click(child<QPushButton>(dialog.get(), row.button));
        EXPECT_EQ(choosers.lastFolder, row.folder) << row.typeId << " " << row.file;
        dialog->RestoreSettings();
    }
}

} // namespace
