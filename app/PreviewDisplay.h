#pragma once

#include "LiveQTDisplay.h"

// The main window's preview. Editing scene items with the mouse comes with
// the scene and source list.
class PreviewDisplay : public LiveQTDisplay {
    Q_OBJECT

public:
    explicit PreviewDisplay(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
};
