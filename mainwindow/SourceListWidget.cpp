/*
 * Turns mouse tracking on, so moves arrive without a held button, and bypasses QListWidget's own
 * handling of them.
 */
#include "SourceListWidget.h"

#include <QMouseEvent>

SourceListWidget::SourceListWidget(QWidget* parent)
    : QListWidget(parent)
{
    setMouseTracking(true);
}

void SourceListWidget::mouseMoveEvent(QMouseEvent* event)
{
    QWidget::mouseMoveEvent(event);
}
