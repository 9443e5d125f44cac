/*
 * Shows the profile's settings and the current sound devices on four pages and writes edits back
 * on confirm. The load functions fill the controls while loading is set, so the change slots they
 * trigger return early. Later edits raise a flag for the page and mark the control, either by a
 * property on it or by a flag of its own. Confirm saves the pages whose flag is up, resets the
 * engine's video when that page changed, and then stores profile and project. The reset button
 * works on the page in view and applies two of the four pages at once.
 */
#include "SettingDialog.h"

#include "BulletSettings.h"
#include "ObsManager.h"
#include "OutputHandlers.h"
#include "alertdialog.h"
#include "mainwindow.h"
#include "OBSDialog.h"
#include "ui_SettingDialog.h"

#include <QButtonGroup>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

#include <obs.hpp>

#include <string>

namespace {

// Name of the dynamic property that marks an edited control. The font size, font colour and
// location have bool members for this instead.
const char* const kChanged = "changed";

bool changed(const QWidget* control)
{
    return control->property(kChanged).toBool();
}

// Fills a sound device box from the source type's "device_id" list and picks
// the device the source on the channel uses.
void fillDeviceCombo(QComboBox* combo, const char* sourceId, int channel)
{
    // These properties belong to the source type, not to a running source, and the caller has to
    // destroy them. The list is part of them, so its names and ids are copied into the box before
    // that.
    obs_properties_t* properties = obs_get_source_properties(sourceId);
    if (properties) {
        obs_property_t* list = obs_properties_get(properties, "device_id");
        const size_t count = list ? obs_property_list_item_count(list) : 0;
        for (size_t i = 0; i < count; ++i)
            combo->addItem(QString::fromUtf8(obs_property_list_item_name(list, i)),
                           QString::fromUtf8(obs_property_list_item_string(list, i)));
        obs_properties_destroy(properties);
    }
    OBSSourceAutoRelease source = obs_get_output_source(uint32_t(channel));
    // With nothing on the channel, or no device set by the user, the box keeps the entry it
    // already shows.
    if (!source)
        return;
    OBSDataAutoRelease settings = obs_source_get_settings(source);
    if (!obs_data_has_user_value(settings, "device_id"))
        return;
    const QString device = QString::fromUtf8(obs_data_get_string(settings, "device_id"));
    for (int i = 0; i < combo->count(); ++i) {
        if (combo->itemData(i).toString() == device) {
            combo->setCurrentIndex(i);
            return;
        }
    }
}

// A profile key as it stood, so that it can be put back: its text, or that
// the file had no such key.
struct StoredKey {
    // Must be built before the key is overwritten. It keeps the section and name pointers without
    // copying the text, so they have to outlive it; string literals do.
    StoredKey(config_t* config, const char* section, const char* name)
        : config(config)
        , section(section)
        , name(name)
        , stored(config_has_user_value(config, section, name))
    {
        // A std::string can't be assigned a null pointer, so a key without text leaves the string
        // empty.
        if (const char* value = stored ? config_get_string(config, section, name) : nullptr)
            text = value;
    }

    void restore() const
    {
        // A key that was not in the file is removed, not written back as empty text, so that its
        // default applies again.
        if (stored)
            config_set_string(config, section, name, text.c_str());
        else
            config_remove_value(config, section, name);
    }

    config_t* config;
    const char* section;
    const char* name;
    bool stored;
    std::string text;
};

} // namespace

void ItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem plain(option);
    // Without the focus state the style draws no focus frame around the current row.
    plain.state &= ~QStyle::State_HasFocus;
    if (plain.state & (QStyle::State_Selected | QStyle::State_MouseOver)) {
        // The view shares one painter between its rows, so font and pen are put back afterwards.
        painter->save();
        painter->fillRect(plain.rect, QColor(120, 68, 208));
        painter->setPen(QColor(243, 243, 243));
        QFont font = painter->font();
        font.setFamily(QStringLiteral("Microsoft YaHei"));
        font.setPointSize(11);
        painter->setFont(font);
        painter->drawText(plain.rect, Qt::AlignCenter, index.data(Qt::DisplayRole).toString());
        painter->restore();
        return;
    }
    QStyledItemDelegate::paint(painter, plain, index);
}

// The parent has to be a mainwindow: the load functions called at the end take the profile from it
// without a check.
SettingDialog::SettingDialog(QWidget* parent)
    : QDialog(parent), mainWindow(qobject_cast<mainwindow*>(parent)), ui(new Ui::SettingDialog)
{
    // setupUi also connects the slots named on_<control>_<signal>, so the buttons need no connect
    // below.
    ui->setupUi(this);
    ui->bulletTransparentComboBox->setCurrentIndex(9);

    ui->sources->setAttribute(Qt::WA_TranslucentBackground);
    ui->sources->setItemDelegate(new ItemDelegate(ui->sources));
    for (int i = 0; i < ui->sources->count(); ++i)
        ui->sources->item(i)->setSizeHint(QSize(ui->sources->width(), 35));

    // While an output is in use the user can't change size, rate, bitrate or sound devices. The
    // load functions still fill the disabled boxes, and the other two pages stay open to edits.
    if (mainWindow && mainWindow->outputInUse()) {
        for (QWidget* control : {static_cast<QWidget*>(ui->resolutionComboBox), static_cast<QWidget*>(ui->frameComboBox),
                                 static_cast<QWidget*>(ui->codeRateComboBox), static_cast<QWidget*>(ui->mikeComboBox),
                                 static_cast<QWidget*>(ui->systemAudioComboBox)})
            control->setEnabled(false);
    }

    ui->sources->setCurrentRow(0);
    ui->sources->item(0)->setSelected(true);

    // The overload is named because currentIndexChanged can exist with more than one parameter
    // type.
    const auto comboChanged = QOverload<int>::of(&QComboBox::currentIndexChanged);
    connect(ui->resolutionComboBox, comboChanged, this, &SettingDialog::videoChangedResolution);
    connect(ui->frameComboBox, comboChanged, this, &SettingDialog::videoChanged);
    connect(ui->codeRateComboBox, comboChanged, this, &SettingDialog::outputsChanged);
    connect(ui->mikeComboBox, comboChanged, this, &SettingDialog::audioChanged);
    connect(ui->systemAudioComboBox, comboChanged, this, &SettingDialog::audioChanged);
    connect(ui->showArgsCheckBox, &QCheckBox::toggled, this, &SettingDialog::liveChanged);
    connect(ui->toolShowArgsCheckBox, &QCheckBox::toggled, this, &SettingDialog::liveChanged);
    connect(ui->bulletTransparentComboBox, comboChanged, this, &SettingDialog::bulletChangedTransparency);
    for (QWidget* control : {static_cast<QWidget*>(ui->resolutionComboBox), static_cast<QWidget*>(ui->frameComboBox),
                             static_cast<QWidget*>(ui->codeRateComboBox), static_cast<QWidget*>(ui->mikeComboBox),
                             static_cast<QWidget*>(ui->systemAudioComboBox), static_cast<QWidget*>(ui->showArgsCheckBox),
                             static_cast<QWidget*>(ui->toolShowArgsCheckBox),
                             static_cast<QWidget*>(ui->bulletTransparentComboBox)})
        control->setProperty(kChanged, false);

    // Filled before the signal is connected, as the first entry added to an empty box becomes the
    // current one and changes the index.
    ui->fontComboBox->addItems({QStringLiteral("10"), QStringLiteral("12"), QStringLiteral("14"), QStringLiteral("16"),
                                QStringLiteral("18"), QStringLiteral("20")});
    connect(ui->fontComboBox, comboChanged, this, &SettingDialog::bulletFontSizeChanged);
    ui->fontComboBox->setProperty(kChanged, false);

    // The ids are what saveBullet reads back: 0 is left, 1 is right. The group also keeps the two
    // buttons exclusive.
    locationButtons = new QButtonGroup(this);
    locationButtons->addButton(ui->left, 0);
    locationButtons->addButton(ui->right, 1);
    connect(locationButtons, &QButtonGroup::idToggled, this,
            &SettingDialog::bulletLocationChanged);

    // Each load function sets loading on entry and clears it at its end, so edits count from here
    // on.
    loadVideoPage();
    loadAudioPage();
    loadLivePage();
    loadBulletPage();
}

SettingDialog::~SettingDialog()
{
    delete ui;
}

void SettingDialog::loadVideoPage()
{
    loading = true;
    config_t* profile = mainWindow->GetProfileConfig();
    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    // The sizes are cut down to whole pixels: a 2560x1440 screen gives 2048x1152 for 1.25 and
    // 1706x960 for 1.5.
    for (float divisor : {1.0f, 1.25f, 4.0f / 3.0f, 1.5f}) {
        ui->resolutionComboBox->addItem(QStringLiteral("%1x%2")
                                            .arg(int(float(screen.width()) / divisor))
                                            .arg(int(float(screen.height()) / divisor)));
    }
    ui->resolutionComboBox->addItem(QStringLiteral("1920x1080"));
    // The profile stores the position in the box, so a changed order of the entries above would
    // make a saved profile show another size.
    ui->resolutionComboBox->setCurrentIndex(int(config_get_uint(profile, "Video", "OutputCType")));

    // The rate the engine runs at: the whole number in integer mode, the
    // common-rate text otherwise; one the box does not offer shows "30".
    const QString rate = config_get_uint(profile, "Video", "FPSType") == 1
                             ? QString::number(config_get_uint(profile, "Video", "FPSInt"))
                             : QString::fromUtf8(config_get_string(profile, "Video", "FPSCommon"));
    const int rateIndex = ui->frameComboBox->findText(rate);
    ui->frameComboBox->setCurrentIndex(rateIndex >= 0 ? rateIndex : 2);

    // The bitrate the stream's encoder is given.
    ui->codeRateComboBox->setCurrentText(QString::number(config_get_uint(profile, "SimpleOutput", "VBitrate")));
    loading = false;
}

void SettingDialog::loadAudioPage()
{
    loading = true;
    // The channels, 3 for the microphone and 1 for the system sound, must match those in
    // saveAudio.
    fillDeviceCombo(ui->mikeComboBox, ObsManager::micSourceId(), 3);
    fillDeviceCombo(ui->systemAudioComboBox, ObsManager::desktopAudioSourceId(), 1);
    loading = false;
}

void SettingDialog::loadLivePage()
{
    loading = true;
    config_t* profile = mainWindow->GetProfileConfig();
    ui->toolShowArgsCheckBox->setChecked(config_get_bool(profile, "Live", "ShowArgsOnTool"));
    ui->showArgsCheckBox->setChecked(config_get_bool(profile, "Live", "ShowArgsOnDesktop"));
    loading = false;
}

void SettingDialog::loadBulletPage()
{
    loading = true;
    config_t* profile = mainWindow->GetProfileConfig();
    const int transparency = int(config_get_int(profile, "Bullet", "Transparency"));
    // Rounds to the nearest ten and turns it into an index, with 10 at index 0: 74 gives 79 / 10 -
    // 1 = 6, and 76 gives 81 / 10 - 1 = 7. Values outside 1 to 99, including the 0 of an unset
    // key, pick index 9.
    ui->bulletTransparentComboBox->setCurrentIndex(transparency <= 0 || transparency >= 100 ? 9
                                                                                           : (transparency + 5) / 10 - 1);
    // A missing or unreadable colour text makes an invalid QColor, and yellow is shown in its
    // place.
    const QColor color(QString::fromUtf8(config_get_string(profile, "Bullet", "FontColor")));
    setSwatch(color.isValid() ? color : QColor(QStringLiteral("#ffff00")));
    const int fontSize = int(config_get_int(profile, "Bullet", "FontSize"));
    // A size of 0 means that none is stored, and 14 is shown.
    ui->fontComboBox->setCurrentText(QString::number(fontSize ? fontSize : 14));
    const bool right = config_get_bool(profile, "Bullet", "Location");
    // In an exclusive group, checking one button clears the other, so the call that passes true
    // decides.
    ui->right->setChecked(right);
    ui->left->setChecked(!right);
    loading = false;
}

// The button's palette is also the store of the chosen colour: the colour chooser starts from it
// and saveBullet writes it to the profile. No change flag is raised here, so callers that act for
// the user have to set bulletDirty and fontColorDirty themselves.
void SettingDialog::setSwatch(const QColor& color)
{
    QPalette palette = ui->colorButton->palette();
    palette.setColor(QPalette::Button, color);
    ui->colorButton->setPalette(palette);
    ui->colorButton->setAutoFillBackground(true);
    // A button under a style sheet is painted from the sheet, and the sheet
    // puts its own palette back when the dialog is first shown: the colour
    // goes into the button's sheet as well, beside its own rule.
    if (!swatchSheet)
        swatchSheet = ui->colorButton->styleSheet();
    ui->colorButton->setStyleSheet(
        QStringLiteral("%1 background-color:%2;").arg(*swatchSheet, color.name()));
    ui->colorButton->update();
}

// Raises the given page flag and marks the control whose signal is being handled. sender() is
// known only while a slot runs on a signal, so this must be called straight from such a slot;
// called otherwise, it would raise the page flag alone.
void SettingDialog::markChanged(bool& pageFlag)
{
    if (loading)
        return;
    pageFlag = true;
    if (QObject* control = sender())
        control->setProperty(kChanged, true);
}

void SettingDialog::videoChangedResolution()
{
    markChanged(videoDirty);
}

void SettingDialog::videoChanged()
{
    markChanged(videoDirty);
}

void SettingDialog::outputsChanged()
{
    // The bitrate shares the video flag, so a change of bitrate alone also leads to a video reset
    // on confirm.
    markChanged(videoDirty);
}

void SettingDialog::audioChanged()
{
    markChanged(audioDirty);
}

void SettingDialog::liveChanged()
{
    markChanged(liveDirty);
}

void SettingDialog::bulletChangedTransparency()
{
    markChanged(bulletDirty);
}

void SettingDialog::bulletFontSizeChanged()
{
    if (loading)
        return;
    bulletDirty = true;
    // saveBullet looks at this flag for the size, not at a property on the box.
    fontSizeDirty = true;
}

// Runs twice when the choice moves, once for the button that goes off and once for the one that
// goes on. Both runs set the same flags, and the chosen side is read only on saving.
void SettingDialog::bulletLocationChanged(int, bool)
{
    if (loading)
        return;
    bulletDirty = true;
    locationDirty = true;
}

void SettingDialog::on_colorButton_clicked()
{
    const QColor chosen = dialogChoosers().color(ui->colorButton->palette().color(QPalette::Button), this,
                                                 QStringLiteral("设置颜色"), {});
    // An invalid colour means that none was chosen: swatch and flags stay as they are.
    if (!chosen.isValid())
        return;
    setSwatch(chosen);
    bulletDirty = true;
    fontColorDirty = true;
}

void SettingDialog::on_confirmButton_clicked()
{
    if (videoDirty) {
        // The keys are written first, so that the reset finds the new size and rate in the
        // profile. A failed reset doesn't stop the rest: the other pages are still saved and the
        // dialog closes.
        saveVideo();
        const int result = mainWindow->ResetEngineVideo();
        if (result != OBS_VIDEO_SUCCESS) {
            // The keys are stored; the engine keeps its running size and rate
            // until a reset succeeds (after the stream ends, or at the next
            // start), and the user is told so.
            blog(LOG_WARNING, "Settings: video reset failed (%d)", result);
            alertdialog box(this);
            box.showMessage(result == OBS_VIDEO_CURRENTLY_ACTIVE ? QStringLiteral("直播中无法更改视频设置，结束直播后生效")
                                                                 : QStringLiteral("视频设置应用失败"),
                            nullptr, false);
        }
    }
    if (audioDirty)
        saveAudio();
    if (liveDirty)
        saveLive();
    if (bulletDirty)
        saveBullet();
    // The page functions only set keys in the open config, so it is written to disk after the last
    // of them.
    mainWindow->SaveProfileConfig();
    mainWindow->SaveProject();
    close();
}

void SettingDialog::saveVideo()
{
    config_t* profile = mainWindow->GetProfileConfig();
    const int index = ui->resolutionComboBox->currentIndex();
    uint64_t cx = 0, cy = 0;
    // Splits the entry's text, so "1536x864" gives 1536 and 864. With nothing selected both stay
    // 0.
    if (index >= 0 && index <= 4) {
        const QStringList parts = ui->resolutionComboBox->currentText().split(QLatin1Char('x'));
        cx = parts.value(0).toULongLong();
        cy = parts.value(1).toULongLong();
    }
    // The page flag covers three boxes, so each is checked on its own and untouched keys keep
    // their values.
    if (changed(ui->resolutionComboBox)) {
        config_set_uint(profile, "Video", "OutputCX", cx);
        config_set_uint(profile, "Video", "OutputCY", cy);
        config_set_uint(profile, "Video", "OutputCType", uint64_t(index));
    }
    if (changed(ui->frameComboBox)) {
        // Integer mode, so that every offered rate reaches the engine; the
        // common-rate text stays for the status bar.
        const QString rate = ui->frameComboBox->currentText();
        config_set_string(profile, "Video", "FPSCommon", rate.toUtf8().constData());
        config_set_uint(profile, "Video", "FPSType", 1);
        // loadVideoPage reads this number back when FPSType is 1: "30" is stored as 30 and found
        // again as the text "30".
        config_set_uint(profile, "Video", "FPSInt", rate.toULongLong());
    }
    if (changed(ui->codeRateComboBox)) {
        // When the new settings can't be built the handler in use stays, and
        // so do the keys it runs with: what is stored is what streams.
        const StoredKey bitrateKeys[] = {{profile, "AdvOut", "FFVBitrate"}, {profile, "SimpleOutput", "VBitrate"}};
        const QString bitrate = ui->codeRateComboBox->currentText();
        config_set_string(profile, "AdvOut", "FFVBitrate", bitrate.toUtf8().constData());
        // The stream's own encoder reads the simple-mode bitrate.
        config_set_uint(profile, "SimpleOutput", "VBitrate", bitrate.toULongLong());
        // The new bitrate has to be in the profile before the handler is rebuilt. On failure both
        // keys go back, still ahead of the write to disk in the confirm handler.
        if (!mainWindow->ResetOutputHandler()) {
            for (const StoredKey& key : bitrateKeys)
                key.restore();
        }
    }
}

void SettingDialog::saveAudio()
{
    // A box with no device (the sound server offered none) leaves the
    // channel's working device alone.
    const struct {
        QComboBox* combo;
        const char* sourceId;
        const char* name;
        int channel;
    } devices[] = {
        {ui->systemAudioComboBox, ObsManager::desktopAudioSourceId(), "系统声音", 1},
        {ui->mikeComboBox, ObsManager::micSourceId(), "麦克风", 3},
    };
    for (const auto& device : devices) {
        // An empty box has the index -1.
        if (device.combo->currentIndex() < 0)
            continue;
        // The device id was stored as the entry's data by fillDeviceCombo. The byte array is a
        // named variable so that its pointer stays valid during the call.
        const QByteArray id = device.combo->currentData().toString().toUtf8();
        mainWindow->SetChannelAudioDevice(device.sourceId, id.constData(), device.name, device.channel);
    }
    // Saved here too, because the reset button calls this function without a confirm.
    mainWindow->SaveProject();
}

// Stores both switches and shows or hides the two displays right away, whichever of the two was
// changed.
void SettingDialog::saveLive()
{
    config_t* profile = mainWindow->GetProfileConfig();
    const bool onTool = ui->toolShowArgsCheckBox->isChecked();
    const bool onDesktop = ui->showArgsCheckBox->isChecked();
    config_set_bool(profile, "Live", "ShowArgsOnTool", onTool);
    config_set_bool(profile, "Live", "ShowArgsOnDesktop", onDesktop);
    if (onTool)
        mainWindow->ShowToolStatusBar();
    else
        mainWindow->HideToolStatusBar();
    if (onDesktop)
        mainWindow->ShowLiveArgs();
    else
        mainWindow->HideLiveArgs();
    mainWindow->SaveProject();
}

void SettingDialog::saveBullet()
{
    config_t* profile = mainWindow->GetProfileConfig();
    if (changed(ui->bulletTransparentComboBox)) {
        // "70%" splits into "70" and an empty part, so 70 is stored; loadBulletPage turns it into
        // (70 + 5) / 10 - 1 = 6 again.
        const QStringList parts = ui->bulletTransparentComboBox->currentText().split(QLatin1Char('%'));
        config_set_int(profile, "Bullet", "Transparency", parts.isEmpty() ? 100 : parts.first().toInt());
    }
    // name() gives the #rrggbb form, which the QColor in loadBulletPage can read.
    if (fontColorDirty)
        config_set_string(profile, "Bullet", "FontColor",
                          ui->colorButton->palette().color(QPalette::Button).name().toUtf8().constData());
    if (fontSizeDirty)
        config_set_int(profile, "Bullet", "FontSize", ui->fontComboBox->currentText().toInt());
    // With no button checked the id is -1, which is stored as left.
    if (locationDirty)
        config_set_bool(profile, "Bullet", "Location", locationButtons->checkedId() == 1);
    // Has to follow the writes above, since it takes the overlay's settings from the profile.
    loadBulletSettings(profile);
}

void SettingDialog::on_quitButton_clicked()
{
    // Edits that were not confirmed exist only in the controls and flags, so closing drops them.
    close();
}

// Puts the page in view back to its defaults. Video and chat overlay only change their controls
// and wait for confirm; sound and live display are saved here at once.
void SettingDialog::on_resetSetButton_clicked()
{
    switch (ui->sources->currentRow()) {
    case 0:
        // Index 0 is the full screen size. A box that already shows its default sends no signal
        // and is not marked as changed.
        ui->resolutionComboBox->setCurrentIndex(0);
        ui->frameComboBox->setCurrentIndex(2);
        ui->codeRateComboBox->setCurrentText(QStringLiteral("2000"));
        break;
    case 1:
        if (ui->systemAudioComboBox->count() > 0)
            ui->systemAudioComboBox->setCurrentIndex(0);
        if (ui->mikeComboBox->count() > 0)
            ui->mikeComboBox->setCurrentIndex(0);
        saveAudio();
        break;
    case 2:
        ui->toolShowArgsCheckBox->setChecked(true);
        ui->showArgsCheckBox->setChecked(false);
        saveLive();
        break;
    case 3:
        ui->bulletTransparentComboBox->setCurrentIndex(9);
        setSwatch(QColor(QStringLiteral("#ffff00")));
        // The swatch sends no signal, so its flags are set by hand; the other controls on this
        // page reach theirs through their slots.
        bulletDirty = true;
        fontColorDirty = true;
        ui->fontComboBox->setCurrentText(QStringLiteral("14"));
        ui->left->setChecked(true);
        ui->right->setChecked(false);
        break;
    default:
        break;
    }
}
