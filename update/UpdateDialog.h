#pragma once

#include <QDialog>
#include <QString>

// The update dialog for the latest version named by the update server.
class UpdateDialog : public QDialog {
    Q_OBJECT

public:
    UpdateDialog(QString version, bool forced, QWidget* parent = nullptr);

private:
    QString version;
    bool forced;
};
