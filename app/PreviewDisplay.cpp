#include "PreviewDisplay.h"

PreviewDisplay::PreviewDisplay(QWidget* parent, Qt::WindowFlags flags)
    : LiveQTDisplay(parent, flags)
{
}
