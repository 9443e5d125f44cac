#pragma once

class QCoreApplication;

// When a modal dialog closes under the pointer, Qt walks down the window
// tree under the pointer to find the window that should get the pointer
// next. The window manager takes the dialog's frame down at the same time,
// so that walk may ask the X server about a frame that has just gone, and
// Qt would log "XCB error: 3 (BadWindow)" for it. Such errors about windows
// of other clients are harmless and are dropped; errors about our own
// windows are still reported.
void dropErrorsAboutVanishedForeignWindows(QCoreApplication* app);
