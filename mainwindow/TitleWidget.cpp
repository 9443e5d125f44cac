/*
 * The mouse handlers do their own work and then hand the event to QWidget. The position stored at
 * a left press is what later moves are measured from.
 */
#include "TitleWidget.h"

#include "mainwindow.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyleOption>

TitleWidget::TitleWidget(QWidget* parent)
    : QWidget(parent)
{
}

void TitleWidget::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        pressPos = event->pos();
    QWidget::mousePressEvent(event);
}

void TitleWidget::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (auto* main = qobject_cast<mainwindow*>(window()))
        main->on_maxBtn_clicked();
    QWidget::mouseDoubleClickEvent(event);
}

void TitleWidget::mouseMoveEvent(QMouseEvent* event)
{
    // Both positions are relative to this widget, which travels with the window: pressed at x 10
    // and now at 14, the window moves 4 right.
    if (event->buttons() & Qt::LeftButton)
        window()->move(window()->pos() + (event->pos() - pressPos));
    QWidget::mouseMoveEvent(event);
}

void TitleWidget::paintEvent(QPaintEvent*)
{
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}
