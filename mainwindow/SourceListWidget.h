#pragma once

#include <QListWidget>

// The main window's source list. Mouse moves pass through to the parent, so
// dragging over the list neither extends the selection nor starts a drag.
class SourceListWidget : public QListWidget {
    Q_OBJECT

public:
    explicit SourceListWidget(QWidget* parent = nullptr);

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
};
