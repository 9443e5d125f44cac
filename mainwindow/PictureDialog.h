#pragma once

#include "OBSDialog.h"

namespace Ui {
class PictureDialog;
}

// The picture dialog: the image file, and the picture's opacity through the
// chroma-key filter it keeps on every image source it opens.
class PictureDialog : public OBSDialog {
    Q_OBJECT

public:
    PictureDialog(QWidget* parent, OBSSource source, const char* typeId, SourceUpdateCallback callback, bool editing);
    ~PictureDialog() override;

    void BuildPropertyRow(obs_property_t* property) override;
    void AttachChromaKey();

protected:
    void reject() override { on_cancelButton_clicked(); }

private slots:
    void on_transparencySlider_valueChanged(int value);
    void on_confirmButton_clicked();
    void on_cancelButton_clicked();

private:
    Ui::PictureDialog* ui;
    OBSSource filter;
    obs_properties_t* filterProperties = nullptr;
    obs_property_t* opacityProperty = nullptr;
    OBSData filterBackup;
    OBSData filterSettings;
};

