#pragma once

class QCoreApplication;

// X traffic that Qt would log as a warning although nothing is wrong, and
// that is dropped before Qt sees it:
// - When a modal dialog closes under the pointer, Qt walks down the window
//   tree under the pointer to find the window that gets the pointer next.
//   The window manager takes the dialog's frame down at the same time, so
//   the walk may ask about a frame that has just gone ("XCB error: 3
//   (BadWindow)"). Errors about windows of other clients are dropped;
//   errors about our own windows are still reported.
// - Window managers that speak KDE's protocol (openbox among them) send
//   _KDE_WM_CHANGE_STATE, which Qt doesn't know ("Unhandled client
//   message"); the standard state messages carry the same news.
void dropHarmlessX11Noise(QCoreApplication* app);
