#include "BulletScreen.h"

BulletScreen::BulletScreen(QWidget* parent)
    : QListWidget(parent)
{
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_TranslucentBackground);
    setObjectName(QStringLiteral("bulletScreen"));
}

void BulletScreen::showScreen()
{
}

void BulletScreen::hideScreen()
{
    hide();
}

void BulletScreen::applySettings()
{
}

void BulletScreen::showConnecting()
{
}

void BulletScreen::showConnectResult(bool)
{
}

void BulletScreen::addBullet(QString)
{
}
