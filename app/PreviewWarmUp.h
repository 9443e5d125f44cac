#pragma once

// Draws what the preview's first frame draws (the canvas, and a selection
// outline), once, into a small window of our own that is never mapped, so
// that the software renderer has made its shaders for them before the real
// preview needs them: making them is most of the first preview frame's cost
// there. Drawn on the calling thread, holding libobs's graphics until it is
// done: a thread that has no other drawing to do, once libobs's graphics are
// up. Nothing is left behind.
void warmUpPreviewDrawing();
