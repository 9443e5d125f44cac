#include "UpdateDialog.h"

UpdateDialog::UpdateDialog(QString version, bool forced, QWidget* parent)
    : QDialog(parent)
    , version(std::move(version))
    , forced(forced)
{
    setObjectName(QStringLiteral("UpdateDialog"));
}
