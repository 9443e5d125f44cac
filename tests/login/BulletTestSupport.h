#pragma once

// Shared by the chat overlay's tests: settings from a profile text, and a
// look at the overlay's rows as a viewer would see them.

#include "BulletItem.h"
#include "BulletScreen.h"
#include "BulletSettings.h"

#include <QApplication>
#include <QFont>
#include <QLabel>
#include <QListWidget>
#include <QVector>

#include <util/config-file.h>

#include <gtest/gtest.h>

namespace quorvel::test::bullet {

// Loads the overlay's settings from a basic.ini text, as the main window does
// from the profile.
inline void loadSettings(const char* ini)
{
    config_t* config = nullptr;
    ASSERT_EQ(config_open_string(&config, ini), CONFIG_SUCCESS) << ini;
    loadBulletSettings(config);
    config_close(config);
}

// The program draws the overlay's font with Noto; so do the tests.
inline void useProgramFonts()
{
    QFont::insertSubstitution(QStringLiteral("Microsoft YaHei"), QStringLiteral("Noto Sans CJK SC"));
}

// The items of the overlay's rows, top to bottom.
inline QVector<BulletItem*> rowItems(const QListWidget& screen)
{
    QVector<BulletItem*> items;
    for (int i = 0; i < screen.count(); ++i)
        items << qobject_cast<BulletItem*>(screen.itemWidget(screen.item(i)));
    return items;
}

// Shows the overlay with eight lines "line 0" to "line 7", a full set of
// rows, and returns the top row's item.
inline BulletItem* fillRows(BulletScreen& screen)
{
    screen.showScreen();
    for (int i = 0; i < 8; ++i)
        screen.addBullet(QStringLiteral("line %1").arg(i));
    return rowItems(screen).value(0);
}

inline QLabel* welcomeLabel()
{
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->objectName() == QLatin1String("bulletWelcomeLabel"))
            return qobject_cast<QLabel*>(window);
    }
    return nullptr;
}

} // namespace quorvel::test::bullet
