#include "BulletSettings.h"

#include <util/config-file.h>

int bulletTransparency = 0;
int bulletFontSize = 0;
bool bulletLocation = false;
std::atomic<bool> bulletEnabled{false};
QColor bulletFontColor;

void setBulletEnabled(bool enabled)
{
    bulletEnabled = enabled;
}

void loadBulletSettings(config_t* profile)
{
    const int transparency = int(config_get_int(profile, "Bullet", "Transparency"));
    bulletTransparency = transparency < 1 ? 100 : transparency;

    const QColor color(QString::fromUtf8(config_get_string(profile, "Bullet", "FontColor")));
    bulletFontColor = color.isValid() ? color : QColor(QStringLiteral("#ffff00"));

    const int fontSize = int(config_get_int(profile, "Bullet", "FontSize"));
    bulletFontSize = fontSize == 0 ? 14 : fontSize;

    bulletLocation = config_get_bool(profile, "Bullet", "Location");
}

QString giftName(int)
{
    return QString();
}
