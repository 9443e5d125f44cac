#pragma once

class QWidget;

// Makes a top-level window a pure display over the desktop and other
// programs' windows (the chat overlay, the statistics strip), the same under
// any window manager and without one:
// - no window manager frames, moves or stacks it (an override-redirect
//   window), so nothing drawn around it by a manager can catch a click;
// - it never takes the pointer or the focus: its input shape is empty;
// - its ground is translucent (see Compositing.h for a desktop without a
//   compositing manager);
// - it stays above the other windows, but below the program's own menus,
//   pop-ups and dialogs, which it must never cover.
// Call it once, before the window first shows. GUI thread only.
void makeDesktopOverlay(QWidget* window);
