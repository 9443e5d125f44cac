#pragma once

#include <QDialog>

#include <string>

// The modal room chooser: confirm keeps the chosen room id and ends with 1,
// cancel ends with 0 and leaves it empty.
class RoomChannelsDialog : public QDialog {
    Q_OBJECT

public:
    explicit RoomChannelsDialog(QWidget* parent = nullptr);

    std::string roomId;

private slots:
    void on_confirmBtn_clicked();
    void on_cancelBtn_clicked();
};
