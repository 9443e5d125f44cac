#pragma once

#include <QColor>
#include <QString>

#include <atomic>

struct config_data;
typedef struct config_data config_t;

// The chat overlay's process-wide settings, loaded from the profile's
// "Bullet" section. All but the switch are used on the GUI thread only; the
// switch is also read by the chat library's thread, which posts chat lines
// to the overlay only while it is on.
extern int bulletTransparency;         // text opacity in percent, 100 = opaque
extern int bulletFontSize;             // pixels
extern bool bulletLocation;            // false = left edge of the primary screen, true = right
extern std::atomic<bool> bulletEnabled;
extern QColor bulletFontColor;

void setBulletEnabled(bool enabled);
// Reads Transparency, FontColor, FontSize and Location of the "Bullet"
// section, mending values that would make the overlay invisible or unreadable.
// A shown overlay takes them with BulletScreen::applySettings.
void loadBulletSettings(config_t* profile);

// The gift's display name, empty for an id the table does not know. Safe on
// any thread: the table is filled before main and only read afterwards.
QString giftName(int id);
