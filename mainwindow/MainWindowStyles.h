#pragma once

#include <QString>

// Style sheets that the main window's slots switch at run time. The form
// starts the buttons with the same texts.
extern const QString speakerHighStyle;
extern const QString speakerLowStyle;
extern const QString speakerMutedStyle;
extern const QString micOnStyle;
extern const QString micMutedStyle;
extern const QString maximizeStyle;
extern const QString restoreStyle;
extern const QString volumeSliderStyle;
