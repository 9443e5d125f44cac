#pragma once

#include "OBSDialog.h"

namespace Ui {
class Dialog;
}

// The small dialog of camera, window, game and display capture: one caption
// and one combo box filled from the source's device, window or monitor list.
class PropertiesDialog : public OBSDialog {
    Q_OBJECT

public:
    PropertiesDialog(QWidget* parent, OBSSource source, const char* typeId, SourceUpdateCallback callback,
                     const QString& caption, bool editing);
    ~PropertiesDialog() override;

    void BuildPropertyRow(obs_property_t* property) override;
    void FillDeviceCombo(obs_property_t* property);

private slots:
    void on_confirmButton_clicked();
    void on_cancelButton_clicked();

private:
    void showWhetherAny();

    Ui::Dialog* ui;
    OBSSignal updateSignal;
};
