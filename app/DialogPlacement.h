#pragma once

class QApplication;

// Every dialog of the application, Qt's own choosers included, opens centred
// on the window it belongs to (a dialog without one on its screen), at a
// position it states to the window manager. Qt otherwise leaves the place to
// the window manager, which puts a dialog wherever it finds room, often in a
// corner of the screen, under the chat overlay.
void centreDialogsOnTheirParents(QApplication* app);
