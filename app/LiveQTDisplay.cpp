#include "LiveQTDisplay.h"

// Qt before X11: Xlib's macros break Qt's headers.
#include <QHideEvent>
#include <QResizeEvent>
#include <QShowEvent>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <QX11Info>

namespace {

void toGraphicsWindow(gs_window& window, WId id)
{
    window.id = uint32_t(id);
    window.display = QX11Info::isPlatformX11() ? QX11Info::display() : nullptr;
}

QString sourceName(obs_source_t* source)
{
    return QString::fromUtf8(obs_source_get_name(source));
}

// The scene of the source of that name, or none; the look-up's reference is
// released here.
OBSScene sceneByName(const QString& name)
{
    OBSSourceAutoRelease source = obs_get_source_by_name(name.toUtf8().constData());
    return OBSScene(obs_scene_from_source(source));
}

} // namespace

LiveQTDisplay::LiveQTDisplay(QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags)
{
    setAttribute(Qt::WA_PaintOnScreen);
    setAttribute(Qt::WA_StaticContents);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_DontCreateNativeAncestors);
    setAttribute(Qt::WA_NativeWindow);

    QWindow* window = windowHandle();
    window->installEventFilter(this);
    // The display is made at the first exposure (eventFilter). A hidden
    // widget's resizes leave its display alone (resizeEvent), so shown again
    // it takes the widget's size, once the show has settled; the display is
    // made here too if libobs had no video at that exposure.
    connect(window, &QWindow::visibleChanged, this, [this](bool visible) {
        if (!visible)
            return;
        QTimer::singleShot(0, this, [this] {
            if (!obsDisplay)
                EnsureDisplay();
            else
                resizeDisplay();
        });
    });
    connect(window, &QWindow::screenChanged, this, [this](QScreen*) {
        EnsureDisplay();
        resizeDisplay();
    });
}

LiveQTDisplay::~LiveQTDisplay()
{
    obsDisplay = nullptr;
}

QSize LiveQTDisplay::pixelSize() const
{
    const qreal ratio = devicePixelRatioF();
    return QSize(qRound(width() * ratio), qRound(height() * ratio));
}

void LiveQTDisplay::resizeDisplay()
{
    if (!obsDisplay)
        return;
    const QSize size = pixelSize();
    obs_display_resize(obsDisplay, uint32_t(size.width()), uint32_t(size.height()));
}

void LiveQTDisplay::EnsureDisplay()
{
    if (obsDisplay || !windowHandle() || !windowHandle()->isExposed())
        return;
    // Before libobs has its video (or after a reset that failed) there is
    // nothing to draw with; libobs's own video handle can't be asked then.
    obs_video_info video;
    if (!obs_initialized() || !obs_get_video_info(&video))
        return;

    const QSize size = pixelSize();
    gs_init_data data = {};
    toGraphicsWindow(data.window, winId());
    data.cx = uint32_t(size.width());
    data.cy = uint32_t(size.height());
    data.num_backbuffers = 0;
    data.format = GS_RGBA;
    data.zsformat = GS_ZS_NONE;
    data.adapter = 0;

    obsDisplay = obs_display_create(&data, 0);
    updateDrawing();
    emit DisplayCreated(this);
}

bool LiveQTDisplay::isDrawing() const
{
    return obsDisplay && obs_display_enabled(obsDisplay);
}

void LiveQTDisplay::updateDrawing()
{
    if (!obsDisplay)
        return;
    const bool seen = shown && isVisible() && !window()->isMinimized() && windowHandle()->isExposed();
    if (seen != obs_display_enabled(obsDisplay))
        obs_display_set_enabled(obsDisplay, seen);
}

void LiveQTDisplay::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    shown = true;
    updateDrawing();
}

void LiveQTDisplay::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    shown = false;
    updateDrawing();
}

bool LiveQTDisplay::eventFilter(QObject* watched, QEvent* event)
{
    // An unmapped or iconified window stops being exposed. The first
    // exposure is when the window is mapped at its laid-out size: the display
    // made then draws the first frame without waiting for a paint of the
    // whole main window.
    if (watched == windowHandle() && event->type() == QEvent::Expose) {
        if (!obsDisplay)
            EnsureDisplay();
        updateDrawing();
    }
    return QWidget::eventFilter(watched, event);
}

void LiveQTDisplay::paintEvent(QPaintEvent* event)
{
    EnsureDisplay();
    QWidget::paintEvent(event);
}

void LiveQTDisplay::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    EnsureDisplay();
    if (isVisible())
        resizeDisplay();
    emit DisplayResized();
}

QDataStream& operator<<(QDataStream& out, const OBSScene& scene)
{
    return out << sourceName(obs_scene_get_source(scene));
}

QDataStream& operator>>(QDataStream& in, OBSScene& scene)
{
    QString name;
    in >> name;
    scene = sceneByName(name);
    return in;
}

QDataStream& operator<<(QDataStream& out, const OBSSceneItem& item)
{
    obs_scene_t* scene = obs_sceneitem_get_scene(item);
    return out << sourceName(obs_scene_get_source(scene)) << sourceName(obs_sceneitem_get_source(item));
}

QDataStream& operator>>(QDataStream& in, OBSSceneItem& item)
{
    QString sceneName;
    QString itemName;
    in >> sceneName >> itemName;
    const OBSScene scene = sceneByName(sceneName);
    item = scene ? OBSSceneItem(obs_scene_find_source(scene, itemName.toUtf8().constData())) : OBSSceneItem();
    return in;
}

QDataStream& operator<<(QDataStream& out, const std::vector<std::shared_ptr<OBSSignal>>&)
{
    return out;
}

QDataStream& operator>>(QDataStream& in, std::vector<std::shared_ptr<OBSSignal>>&)
{
    return in;
}
