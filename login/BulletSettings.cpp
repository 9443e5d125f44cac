/*
 * Keeps the overlay's settings in globals that start as zero, false or invalid, so
 * loadBulletSettings has to run before they are of use. The on/off switch is set separately, and a
 * constant table turns gift ids into names.
 */
#include "BulletSettings.h"

#include "Platform.h"

#include <QMap>

#include <util/config-file.h>

int bulletTransparency = 0;
int bulletFontSize = 0;
bool bulletLocation = false;
std::atomic<bool> bulletEnabled{false};
QColor bulletFontColor;

namespace {

const char kSection[] = "Bullet";

QMap<int, QString> initGiftNames()
{
    const std::pair<int, const char*> names[] = {
        {0, "棒棒糖"}, {1, "玫瑰"},  {2, "气球"},   {3, "黄金"},  {4, "爱心"},   {5, "泰迪熊"}, {6, "烟花"},
        {10000, "Quorberry"}, {8, "溜溜"}, {9, "弱鸡"}, {10, "小仙肉"}, {11, "蟠桃"}, {12, "筋斗云"}, {13, "药丸"},
    };
    QMap<int, QString> table;
    for (const auto& [id, name] : names)
        table.insert(id, fromLocalStdString(name));
    return table;
}

const QMap<int, QString> giftNames = initGiftNames();

} // namespace

void setBulletEnabled(bool enabled)
{
    // Relaxed order is enough, as the flag guards no other data; another thread may see a change
    // slightly late.
    bulletEnabled.store(enabled, std::memory_order_relaxed);
}

void loadBulletSettings(config_t* profile)
{
    // A missing value reads as 0 and so becomes 100, while 40 stays 40.
    const int transparency = int(config_get_int(profile, kSection, "Transparency"));
    bulletTransparency = transparency < 1 ? 100 : transparency;

    const QColor color(QString::fromUtf8(config_get_string(profile, kSection, "FontColor")));
    bulletFontColor = color.isValid() ? color : QColor(QStringLiteral("#ffff00"));

    const int fontSize = int(config_get_int(profile, kSection, "FontSize"));
    bulletFontSize = fontSize == 0 ? 14 : fontSize;

    bulletLocation = config_get_bool(profile, kSection, "Location");
}

QString giftName(int id)
{
    return giftNames.value(id);
}
