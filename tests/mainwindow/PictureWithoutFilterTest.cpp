// The picture dialog on an engine that lacks the chroma-key filter module:
// no opacity to offer, the rest of the dialog still works.

#include "DialogTestSupport.h"

#include "GuiDriver.h"
#include "ObsTestEngine.h"
#include "PictureDialog.h"
#include "TestSupport.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSlider>

#include <gtest/gtest.h>

using namespace quorvel::test;

// The engine starts without its usual modules and the image module alone is opened by hand, so
// pictures can be made while chroma_key_filter stays unknown.
TEST(PictureWithoutFilterTest, NoFilterTypeLeavesTheSliderOffAndTheDialogWorking)
{
    ObsEngineOptions options;
    options.loadModules = false;
    ObsTestEngine engine(options);
    const std::string stage = stageDir();
    obs_module_t* module = nullptr;
    ASSERT_EQ(obs_open_module(&module, (stage + "/obs-plugins/64bit/quorvel-image.so").c_str(),
                              (stage + "/data/obs-plugins/quorvel-image").c_str()),
              MODULE_SUCCESS);
    ASSERT_TRUE(obs_init_module(module));
    // Makes sure the missing filter is real: libobs has no display name for a type that isn't
    // registered.
    ASSERT_EQ(obs_source_get_display_name("chroma_key_filter"), nullptr);

    int argc = 1;
    // QApplication keeps using argc and argv, so both are locals that outlive it.
    char name[] = "dialog_without_filters_tests";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    TempDir files;
    ScriptedChoosers choosers;
    {
        // The inner scope ends the dialog and its source before the application and the engine.
        OBSSourceAutoRelease picture = obs_source_create("image_source", "image_source", nullptr, nullptr);
        PictureDialog dialog(nullptr, OBSSource(picture.Get()), "image_source", updateSource, false);
        dialog.show();
        auto* slider = dialog.findChild<QSlider*>(QStringLiteral("transparencySlider"));
        EXPECT_FALSE(slider->isEnabled());
        EXPECT_EQ(obs_source_filter_count(picture), 0u);
        // The file is queued before the click, because the chooser takes its answer from this list
        // while the click is handled.
        choosers.files.push_back(QString::fromStdString(writePicture(files.path(), "p.png", Qt::cyan)));
        gui::click(dialog.findChild<QPushButton*>(QStringLiteral("selectPictureButton")));
        gui::click(dialog.findChild<QPushButton*>(QStringLiteral("confirmButton")));
        // Confirming still ends the dialog with QDialog::Accepted, which is 1.
        EXPECT_EQ(dialog.result(), 1);
        EXPECT_STREQ(obs_source_get_name(picture), "Image") << "named after its type";
        EXPECT_EQ(settingText(picture, "file"), files.path() + "/p.png");
    }
}
