// The main window's doors to the property dialogs: the add-source buttons,
// editing a source from the list, and the settings button.

#include "mainwindow.h"

#include "BulletScreen.h"
#include "Compositing.h"
#include "MovieDialog.h"
#include "PictureDialog.h"
#include "PropertiesDialog.h"
#include "SettingDialog.h"
#include "TextDialog.h"
#include "ui_mainwindow.h"

#include <QListWidgetItem>

#include <cstring>

namespace {

// Passed to every dialog here as its update callback; the source arrives as a void pointer and
// must be an obs_source_t.
void updateSource(void* source, obs_data_t* settings)
{
    obs_source_update(static_cast<obs_source_t*>(source), settings);
}

enum class Editor { Properties, Picture, Text, Movie };

// One source type, the dialog that edits it, and its captions in UTF-8. Only Editor::Properties
// reads the captions, so the other rows leave them empty.
struct SourceKind {
    const char* typeId;
    Editor editor;
    const char* addCaption;
    const char* editCaption;
};

const SourceKind kSourceKinds[] = {
    {"dshow_input", Editor::Properties, "摄像头：", "摄像头："},
    {"window_capture", Editor::Properties, "窗口：", "窗口捕获："},
    {"monitor_capture", Editor::Properties, "显示器：", "显示器："},
    {"game_capture", Editor::Properties, "程序：", "程序："},
    {"image_source", Editor::Picture, "", ""},
    {"text_ft2_source", Editor::Text, "", ""},
    {"ffmpeg_source", Editor::Movie, "", ""},
};

// Gives null for a null or unlisted id. The result points into the static table, so it stays
// valid.
const SourceKind* kindOf(const char* typeId)
{
    for (const SourceKind& kind : kSourceKinds)
        if (typeId && std::strcmp(kind.typeId, typeId) == 0)
            return &kind;
    return nullptr;
}

// The dialog lives on the stack and exec blocks until it closes. The OBSSource made here takes a
// reference of its own, so the source outlives the dialog's use of it.
template <class Dialog>
void runDialog(mainwindow* window, obs_source_t* source, const char* typeId, bool editing)
{
    Dialog dialog(window, OBSSource(source), typeId, updateSource, editing);
    dialog.exec();
}

} // namespace

// An open properties dialog is closed before the next one is made. This one is on the heap and
// deletes itself on closing, so the local pointer must not be used once exec has returned.
void mainwindow::OpenPropertiesDialog(obs_source_t* source, const char* typeId, const QString& caption, bool editing)
{
    if (propertiesDialog)
        propertiesDialog->close();
    auto* dialog = new PropertiesDialog(this, OBSSource(source), typeId, updateSource, caption, editing);
    propertiesDialog = dialog;
    dialog->setModal(true);
    makeFramelessPanel(dialog);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->exec();
}

// Adding and editing meet here, and the table picks the dialog; a type it does not list opens
// nothing. The dialogs get the table's own id string, which lasts as long as the program, rather
// than the caller's pointer. For example, editing a window_capture opens the properties dialog
// with the second of its two captions.
void mainwindow::openSourceEditor(obs_source_t* source, const char* typeId, bool editing)
{
    const SourceKind* kind = kindOf(typeId);
    if (!kind)
        return;
    switch (kind->editor) {
    case Editor::Properties:
        OpenPropertiesDialog(source, kind->typeId,
                             QString::fromUtf8(editing ? kind->editCaption : kind->addCaption), editing);
        break;
    case Editor::Picture:
        runDialog<PictureDialog>(this, source, kind->typeId, editing);
        break;
    case Editor::Text:
        runDialog<TextDialog>(this, source, kind->typeId, editing);
        break;
    case Editor::Movie:
        runDialog<MovieDialog>(this, source, kind->typeId, editing);
        break;
    }
}

void mainwindow::addSourceOfType(const char* typeId)
{
    SetSourcePopVisible(false);
    if (!singleSceneOf(this))
        return;
    // Always a new source: one the host may have named like the type is
    // theirs, and adding must not put it into the scene a second time. The
    // name is only held until the dialog's confirm gives the final one.
    const QByteArray name = freeSourceName(QString::fromUtf8(typeId)).toUtf8();
    // This holds the reference from creation until the function ends, which is after the dialog
    // has closed. If nothing else has taken a reference by then, as when the new source was never
    // put to use, the source is destroyed here.
    OBSSourceAutoRelease source = obs_source_create(typeId, name.constData(), nullptr, nullptr);
    if (source)
        openSourceEditor(source, typeId, false);
}

void mainwindow::on_screenCaptureBtn_clicked()
{
    addSourceOfType("monitor_capture");
}

void mainwindow::on_windowCaptureBtn_clicked()
{
    addSourceOfType("window_capture");
}

void mainwindow::on_selectGameBtn_clicked()
{
    addSourceOfType("game_capture");
}

void mainwindow::on_videoCaptureBtn_clicked()
{
    addSourceOfType("dshow_input");
}

void mainwindow::on_pictureCaptureBtn_clicked()
{
    addSourceOfType("image_source");
}

void mainwindow::on_textCaptureBtn_clicked()
{
    addSourceOfType("text_ft2_source");
}

void mainwindow::on_movieCaptureBtn_clicked()
{
    addSourceOfType("ffmpeg_source");
}

// The buttons of the pop-up forward to their counterparts, so both sets add sources in the same
// way.
void mainwindow::on_screenCaptureBtnPop_clicked()
{
    on_screenCaptureBtn_clicked();
}

void mainwindow::on_windowCaptureBtnPop_clicked()
{
    on_windowCaptureBtn_clicked();
}

void mainwindow::on_selectGameBtnPop_clicked()
{
    on_selectGameBtn_clicked();
}

void mainwindow::on_videoCaptureBtnPop_clicked()
{
    on_videoCaptureBtn_clicked();
}

void mainwindow::on_pictureCaptureBtnPop_clicked()
{
    on_pictureCaptureBtn_clicked();
}

void mainwindow::on_textCaptureBtnPop_clicked()
{
    on_textCaptureBtn_clicked();
}

void mainwindow::on_movieCaptureBtnPop_clicked()
{
    on_movieCaptureBtn_clicked();
}

void mainwindow::on_sources_itemDoubleClicked(QListWidgetItem* witem)
{
    if (!witem)
        return;
    const OBSSceneItem item = witem->data(Qt::UserRole).value<OBSSceneItem>();
    // libobs lends this pointer without adding a reference, so it is not released here; the item
    // held above keeps the source alive during the edit.
    obs_source_t* source = obs_sceneitem_get_source(item);
    if (source)
        openSourceEditor(source, obs_source_get_id(source), true);
}

void mainwindow::on_settingBtn_clicked()
{
    SettingDialog dialog(this);
    makeFramelessPanel(&dialog);
    dialog.setModal(true);
    dialog.exec();
    // Runs however the dialog was closed, and only if the overlay exists.
    if (bulletScreen)
        bulletScreen->applySettings();
}
