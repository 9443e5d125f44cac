#pragma once

#include <QColor>
#include <QTimer>
#include <QWidget>

// An animated on/off switch: the main window's chat-overlay switch.
class QToggleSwitch : public QWidget {
    Q_OBJECT

public:
    explicit QToggleSwitch(QWidget* parent = nullptr);

    bool isChecked() const { return checked; }
    // Stores the state, animates towards it and emits toggled, also when the
    // state did not change.
    void setChecked(bool checked);
    double thumbPosition() const { return thumbX; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void toggled(bool checked);

private slots:
    void onTimeout();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    bool checked = false;
    QColor offTrackColor{183, 183, 183};
    QColor onTrackColor{120, 68, 208};
    QColor disabledThumbColor{190, 190, 190};
    QColor thumbColor{Qt::white};
    double radius = 10.0;
    double thumbX = 0;
    double thumbY = 0;
    qint16 thumbSize = 18;
    qint16 margin = 3;
    QTimer timer;
};
