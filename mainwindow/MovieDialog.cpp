/*
 * Connects the form's path field and browse button to the source's path property through the
 * OBSDialog bindings.
 */
#include "MovieDialog.h"

#include "ui_MovieDialog.h"

MovieDialog::MovieDialog(QWidget* parent, OBSSource source, const char* typeId, SourceUpdateCallback callback,
                         bool editing)
    : OBSDialog(parent, source, typeId, callback, editing), ui(new Ui::MovieDialog)
{
    makeFramelessModal();
    ui->setupUi(this);
    // The order counts: setupUi creates the field, and the watcher must listen before
    // RefreshProperties fills in the stored path, or a missing file would go unmarked at opening.
    watchPathState(ui->pathLineEdit);
    RefreshProperties();
}

MovieDialog::~MovieDialog()
{
    delete ui;
}

void MovieDialog::BuildPropertyRow(obs_property_t* property)
{
    if (obs_property_get_type(property) != OBS_PROPERTY_PATH)
        return;
    ui->pathLineEdit->setText(QString::fromUtf8(obs_data_get_string(settings_, obs_property_name(property))));
    WidgetInfo* info = bind(property, ui->pathLineEdit);
    connect(ui->addMovieButton, &QPushButton::clicked, info, &WidgetInfo::ControlChanged);
}

void MovieDialog::on_movieConfirmButton_clicked()
{
    if (acceptUnlessEmpty(ui->pathLineEdit, QStringLiteral("请添加媒体文件")))
        done(1);
}

void MovieDialog::on_movieCancelButton_clicked()
{
    cancelEdits();
}
