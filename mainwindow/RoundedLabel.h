#pragma once

#include <QLabel>

// A label that paints its picture into a rounded rectangle: at 30x30 pixels,
// the main window's round avatar.
class RoundedLabel : public QLabel {
    Q_OBJECT

public:
    explicit RoundedLabel(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};
