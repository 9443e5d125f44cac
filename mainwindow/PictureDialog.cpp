/*
 * Edits one image source: its path through the base dialog's property rows, its opacity through a
 * chroma-key filter on that source. The constructor fills the path row, then attaches the filter,
 * creating it when the source has none under its display name. The slider writes into the filter's
 * settings, which the filter takes up when confirm updates it. Confirm and cancel each settle both
 * sets of settings, the source's through the base class and the filter's here.
 */
#include "PictureDialog.h"

#include "ui_PictureDialog.h"

#include <cstring>

namespace {
const char* const kChromaKeyFilter = "chroma_key_filter";
}

PictureDialog::PictureDialog(QWidget* parent, OBSSource source, const char* typeId, SourceUpdateCallback callback,
                             bool editing)
    : OBSDialog(parent, source, typeId, callback, editing), ui(new Ui::PictureDialog)
{
    OBSDataAutoRelease backup = obs_data_create();
    filterBackup = backup.Get();
    ui->setupUi(this);
    makeFramelessModal();
    watchPathState(ui->pathLineEdit);
    // BuildPropertyRow writes into ui, so the widgets must exist by now; a call from the base
    // constructor would also miss this class's override.
    RefreshProperties();
    AttachChromaKey();
}

PictureDialog::~PictureDialog()
{
    filterSettings = nullptr;
    filterBackup = nullptr;
    obs_properties_destroy(filterProperties);
    filter = nullptr;
    delete ui;
}

void PictureDialog::BuildPropertyRow(obs_property_t* property)
{
    if (obs_property_get_type(property) != OBS_PROPERTY_PATH)
        return;
    const char* name = obs_property_name(property);
    ui->pathLineEdit->setText(QString::fromUtf8(obs_data_get_string(settings_, name)));
    ui->addPictureLabel->setText(QString::fromUtf8(obs_property_description(property)));
    WidgetInfo* info = bind(property, ui->pathLineEdit);
    // The binding is the receiver, so this connection ends with it and a rebuilt row does not
    // answer one click twice.
    connect(ui->selectPictureButton, &QPushButton::clicked, info, &WidgetInfo::ControlChanged);
}

void PictureDialog::AttachChromaKey()
{
    // Without the filter module there is no opacity to offer: the slider
    // stays off and the picture keeps showing at full strength.
    const char* displayName = obs_source_get_display_name(kChromaKeyFilter);
    if (source_ && displayName) {
        OBSSourceAutoRelease existing = obs_source_get_filter_by_name(source_, displayName);
        if (existing) {
            filter = existing.Get();
        } else {
            OBSSourceAutoRelease created = obs_source_create(kChromaKeyFilter, displayName, nullptr, nullptr);
            if (created)
                obs_source_filter_add(source_, created);
            // Null when creation failed, which leaves the slider off below. Otherwise filter takes
            // a reference of its own before created drops the first.
            filter = created.Get();
        }
    }
    if (filter) {
        OBSDataAutoRelease settings = obs_source_get_settings(filter);
        filterSettings = settings.Get();
        // Copied before the slider can write, because filterSettings is the filter's live object:
        // after a move from 80 to 40 only the copy still says 80.
        obs_data_apply(filterBackup, filterSettings);
        obs_properties_destroy(filterProperties);
        filterProperties = obs_source_properties(filter);
        for (obs_property_t* property = obs_properties_first(filterProperties); property;) {
            if (std::strcmp(obs_property_name(property), "opacity") == 0) {
                opacityProperty = property;
                ui->transparencySlider->setValue(int(obs_data_get_int(filterSettings, "opacity")));
                break;
            }
            if (!obs_property_next(&property))
                break;
        }
    }
    const bool usable = opacityProperty != nullptr;
    ui->transparencySlider->setEnabled(usable);
    ui->transparencyLabel->setEnabled(usable);
    if (!usable)
        ui->percentLabel->setText(QStringLiteral("--"));
}

void PictureDialog::on_transparencySlider_valueChanged(int value)
{
    if (opacityProperty)
        obs_data_set_int(filterSettings, obs_property_name(opacityProperty), value);
    ui->percentLabel->setText(QStringLiteral("%1%").arg(value));
}

void PictureDialog::on_confirmButton_clicked()
{
    if (!acceptUnlessEmpty(ui->pathLineEdit, QStringLiteral("请添加图片")))
        return;
    if (filter)
        obs_source_update(filter, filterSettings);
    done(1);
}

void PictureDialog::on_cancelButton_clicked()
{
    RestoreSettings();
    if (filter) {
        // Emptied first, as the source's own settings are: an opacity the
        // filter only had by default is otherwise kept at the slider's value.
        obs_data_clear(filterSettings);
        obs_source_update(filter, filterBackup);
    }
    // Closed with done, since reject() leads back to this slot and would call it without end.
    done(0);
}
