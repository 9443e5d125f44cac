#include "RoomChannelsDialog.h"

RoomChannelsDialog::RoomChannelsDialog(QWidget* parent)
    : QDialog(parent)
{
}

void RoomChannelsDialog::on_confirmBtn_clicked()
{
    done(1);
}

void RoomChannelsDialog::on_cancelBtn_clicked()
{
    done(0);
}
