/*
 * Defines the style sheet texts that give the speaker, microphone and window buttons and the
 * volume slider their images, all taken from the Qt resources. Including the header matters: a
 * const at namespace scope is local to its file unless an extern declaration comes first.
 */
#include "MainWindowStyles.h"

// The leading dot in the selector matches QPushButton itself and no class derived from it. With no
// pressed rule, the hover image stays while the button is held down.
const QString speakerHighStyle = QStringLiteral(
    ".QPushButton{border-image:url(:/CastrelForZel/Resources/images/MainPage/喇叭2-1.png);}\n"
    ".QPushButton:hover{border-image:url(:/CastrelForZel/Resources/images/MainPage/喇叭1.png);}");

const QString speakerLowStyle = QStringLiteral(
    ".QPushButton{border-image:url(:/CastrelForZel/Resources/images/MainPage/喇叭2-2.png);}\n"
    ".QPushButton:hover{border-image:url(:/CastrelForZel/Resources/images/MainPage/喇叭2.png);}");

// The pressed rule has to stay after the hover rule: a held button matches both, they are equally
// specific, and the later one wins.
const QString speakerMutedStyle = QStringLiteral(
    ".QPushButton{border-image:url(:/CastrelForZel/Resources/images/MainPage/喇叭2-3.png);}\n"
    ".QPushButton:hover{border-image:url(:/CastrelForZel/Resources/images/MainPage/喇叭3.png);}\n"
    ".QPushButton:pressed{border-image:url(:/CastrelForZel/Resources/images/MainPage/喇叭关闭-点击.png);}");

const QString micOnStyle = QStringLiteral(
    ".QPushButton{border-image:url(:/CastrelForZel/Resources/images/MainPage/麦克风音量-1.png);}\n"
    ".QPushButton:hover{border-image:url(:/CastrelForZel/Resources/images/MainPage/麦克风音量-2.png);}");

const QString micMutedStyle = QStringLiteral(
    ".QPushButton{border-image:url(:/CastrelForZel/Resources/images/MainPage/麦克风禁止-正常.png);}\n"
    ".QPushButton:hover{border-image:url(:/CastrelForZel/Resources/images/MainPage/麦克风音量禁止-悬停.png);}\n"
    ".QPushButton:pressed{border-image:url(:/CastrelForZel/Resources/images/MainPage/麦克风禁止-点击.png);}");

const QString maximizeStyle = QStringLiteral(
    ".QPushButton{border-image:url(:/CastrelForZel/Resources/images/MainPage/窗口放大缩小1-正常.png);}\n"
    ".QPushButton:hover{border-image:url(:/CastrelForZel/Resources/images/MainPage/窗口放大缩小1-悬停.png);}\n"
    ".QPushButton:pressed{border-image:url(:/CastrelForZel/Resources/images/MainPage/窗口放大缩小1-点击.png);}");

const QString restoreStyle = QStringLiteral(
    ".QPushButton{border-image:url(:/CastrelForZel/Resources/images/MainPage/窗口放大缩小2-正常.png);}\n"
    ".QPushButton:hover{border-image:url(:/CastrelForZel/Resources/images/MainPage/窗口放大缩小2-悬停.png);}\n"
    ".QPushButton:pressed{border-image:url(:/CastrelForZel/Resources/images/MainPage/窗口放大缩小2-点击.png);}");

// The sub-page repeats the groove's image, so just the add-page part stands out. The negative side
// margin lets the 8px handle reach past the 6px groove.
const QString volumeSliderStyle = QStringLiteral(
    "QSlider::groove:vertical{border-image:url(:/CastrelForZel/Resources/images/MainPage/声音滑块底.png);width:6px;height:80px;}\n"
    "QSlider::sub-page:vertical{border-image:url(:/CastrelForZel/Resources/images/MainPage/声音滑块底.png);}\n"
    "QSlider::add-page:vertical{border-image:url(:/CastrelForZel/Resources/images/MainPage/声音滑块.png);}\n"
    "QSlider::handle:vertical{border-image:url(:/CastrelForZel/Resources/images/MainPage/声音滚动条滑块.png);width:8px;height:8px;border-radius:3px;margin:0 -4px;}");
