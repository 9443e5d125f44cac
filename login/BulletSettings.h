#pragma once

#include <QColor>
#include <QString>

#include <atomic>

struct config_data;
typedef struct config_data config_t;

// The chat overlay's process-wide settings, loaded from the profile's
// "Bullet" section; the switch follows the main window's overlay toggle.
extern int bulletTransparency;
extern int bulletFontSize;
extern bool bulletLocation;
extern std::atomic<bool> bulletEnabled;
extern QColor bulletFontColor;

void setBulletEnabled(bool enabled);
void loadBulletSettings(config_t* profile);

// The gift's display name, empty for an unknown id.
QString giftName(int id);
