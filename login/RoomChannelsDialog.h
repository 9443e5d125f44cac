#pragma once

#include <QDialog>

#include <string>

class QComboBox;
struct RoomInfo;

namespace Ui {
class RoomChannelsDialog;
}

// The modal room chooser: one drop-down list of the rooms the signed-in
// account may broadcast in (the default room first, then the rooms of the
// host's own guild, then the others; banned rooms left out). Confirm keeps
// the chosen room id and ends with 1; cancel ends with 0 and leaves it empty.
class RoomChannelsDialog : public QDialog {
    Q_OBJECT

public:
    explicit RoomChannelsDialog(QWidget* parent = nullptr);
    ~RoomChannelsDialog() override;

    // Adds one entry "<guild name>(ID: <room id>)" carrying the room; the
    // default room goes to the top and becomes the current entry.
    void addRoomItem(QComboBox* box, const RoomInfo& room);

    std::string roomId;

private slots:
    void on_confirmBtn_clicked();
    void on_cancelBtn_clicked();

private:
    Ui::RoomChannelsDialog* ui;
    std::string defaultRoomId;
};
