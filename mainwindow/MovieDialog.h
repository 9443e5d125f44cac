/*
 * Declares an OBSDialog for a source's media file: it overrides the row building, and its two
 * buttons end the dialog by accepting or restoring the settings.
 */
#pragma once

#include "OBSDialog.h"

namespace Ui {
class MovieDialog;
}

// The media dialog: the file a media source plays.
class MovieDialog : public OBSDialog {
    Q_OBJECT

public:
    MovieDialog(QWidget* parent, OBSSource source, const char* typeId, SourceUpdateCallback callback, bool editing);
    ~MovieDialog() override;

    void BuildPropertyRow(obs_property_t* property) override;

private slots:
    void on_movieConfirmButton_clicked();
    void on_movieCancelButton_clicked();

private:
    Ui::MovieDialog* ui;
};
