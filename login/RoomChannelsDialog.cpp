/*
 * Fills the drop-down list from copies of the sign-in state taken when the dialog is built, so
 * later replies don't alter an open dialog. Each entry carries its RoomInfo, from which confirming
 * takes the id; the caller reads roomId after the dialog ends.
 */
#include "RoomChannelsDialog.h"

#include "LoginApi.h"
#include "ui_RoomChannelsDialog.h"

#include <QVariant>

#include <algorithm>
#include <cstdlib>

RoomChannelsDialog::RoomChannelsDialog(QWidget* parent)
    : QDialog(parent)
    , ui(new Ui::RoomChannelsDialog)
{
    qRegisterMetaType<RoomInfo>("RoomInfo");
    ui->setupUi(this);

    std::vector<RoomInfo> rooms = LoginApi::GetRoomList();
    const std::vector<int> banned = LoginApi::GetBannedChannels();
    const std::string artistRoom = LoginApi::GetArtistRoom();
    defaultRoomId = LoginApi::GetDefaultRoomId();

    // Stable, so each group keeps the order of the platform's reply.
    std::stable_partition(rooms.begin(), rooms.end(),
                          [&](const RoomInfo& room) { return room.sociatyid == artistRoom; });
    for (const RoomInfo& room : rooms) {
        // Banned rooms are listed by number: "12ab" is room 12.
        const int number = std::atoi(room.roomid.c_str());
        if (std::find(banned.begin(), banned.end(), number) != banned.end())
            continue;
        addRoomItem(ui->comboBox, room);
    }
}

RoomChannelsDialog::~RoomChannelsDialog()
{
    delete ui;
}

void RoomChannelsDialog::addRoomItem(QComboBox* box, const RoomInfo& room)
{
    const QString text = QStringLiteral("%1(ID: %2)")
                             .arg(QString::fromUtf8(room.sociaty_name.c_str()),
                                  QString::fromUtf8(room.roomid.c_str()));
    const QVariant data = QVariant::fromValue(room);
    if (room.roomid == defaultRoomId) {
        box->insertItem(0, text, data);
        // Inserting above existing entries leaves the old entry current, so the new top one is
        // selected explicitly.
        box->setCurrentIndex(0);
    } else {
        box->addItem(text, data);
    }
}

void RoomChannelsDialog::on_confirmBtn_clicked()
{
    // With no entries the data converts to a default RoomInfo, so roomId is empty although the
    // result is 1.
    roomId = ui->comboBox->currentData().value<RoomInfo>().roomid;
    done(1);
}

void RoomChannelsDialog::on_cancelBtn_clicked()
{
    done(0);
}
