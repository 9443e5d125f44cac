# The chat overlay: its lines and emoji, its rows and queue on the screen,
# its settings and gift names. Every case runs alone with its own Xvfb.
quorvel_add_test(bullet_tests
    SOURCES main.cpp BulletTestSupport.h BulletSettingsTest.cpp BulletItemTest.cpp BulletScreenTest.cpp
        BulletDesktopTest.cpp
    LIBS quorvel_core quorvel_gui_test_support Qt5::Widgets
    LABELS bullet)
