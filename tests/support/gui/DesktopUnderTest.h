#pragma once

// Cases of windows that lie over other programs' windows, on a desktop with a
// compositing manager (xcompmgr) or without one, as the case's parameter asks:
// a plain window of one colour over the whole screen stands for the desktop
// below and counts the clicks that reach it.

#include "Compositing.h"
#include "GuiDriver.h"
#include "TestSupport.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace quorvel::test::gui {

class ClickCountingDesktop : public QWidget {
public:
    explicit ClickCountingDesktop(const QColor& colour)
    {
        setAutoFillBackground(true);
        QPalette palette;
        palette.setColor(QPalette::Window, colour);
        setPalette(palette);
        setWindowFlag(Qt::FramelessWindowHint);
        setGeometry(QGuiApplication::primaryScreen()->geometry());
    }

    int clicks = 0;

protected:
    void mousePressEvent(QMouseEvent*) override { ++clicks; }
};

class CompositedDesktopTest : public ::testing::TestWithParam<bool> {
protected:
    CompositedDesktopTest(const QColor& colour, std::string shotPrefix)
        : backdrop(colour)
        , shotPrefix(std::move(shotPrefix))
    {
    }

    // Starts the compositing manager when the case asks for one, then shows
    // the desktop.
    void SetUp() override
    {
        if (GetParam()) {
            compositor = std::make_unique<ChildProcess>(std::vector<std::string>{"xcompmgr"});
            ASSERT_TRUE(waitFor([] { return CompositingWatch::instance()->running(); }, 20s))
                << "xcompmgr took no charge of the screen";
        }
        ASSERT_EQ(isCompositingManagerRunning(), GetParam());
        backdrop.show();
        ASSERT_TRUE(waitFor([&] { return backdrop.isVisible() && !backdrop.visibleRegion().isEmpty(); }, 10s));
    }

    // A screenshot's name that tells the desktop it was taken on.
    std::string name(const char* what) const
    {
        return shotPrefix + what + (GetParam() ? "-composited" : "-plain");
    }

    std::unique_ptr<ChildProcess> compositor;
    ClickCountingDesktop backdrop;
    std::string shotPrefix;
};

inline std::string desktopCaseName(const ::testing::TestParamInfo<bool>& info)
{
    return info.param ? "WithCompositor" : "WithoutCompositor";
}

} // namespace quorvel::test::gui
