#pragma once

#include <QPoint>
#include <QWidget>

// The title bar of a frameless window: dragging it moves the window, and a
// double click maximises or restores the main window.
class TitleWidget : public QWidget {
    Q_OBJECT

public:
    explicit TitleWidget(QWidget* parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QPoint pressPos;
};
