// The desktop-sound and microphone buttons with their volume sliders. The
// desktop slider also sets every media file's sound; the mouse wheel over a
// button moves its slider.

#include "mainwindow.h"

#include "Compositing.h"
#include "MainWindowStyles.h"
#include "ObsManager.h"
#include "ui_mainwindow.h"

#include <QApplication>
#include <QSlider>
#include <QWheelEvent>

#include <cmath>
#include <functional>
#include <cstring>

namespace {

// Wheel steps not applied yet, shared by both sliders.
float wheelRemainder = 0;

// Rounded, not truncated: a level read back from libobs comes a hair below
// what was set (40 reads as 39.99998), and the slider, which sets the level
// again, would lower it one step at every start.
int sliderValueOf(obs_fader_t* fader)
{
    return int(std::lround(obs_fader_get_deflection(fader) * 100));
}

void toggleSlider(QSlider* own, QSlider* other, const std::function<void()>& show)
{
    if (own->isVisible())
        own->hide();
    else
        show();
    if (other->isVisible())
        other->hide();
}

// An open slider closes as a pop-up does: on a press anywhere in the program
// but on the slider or its button (whose click toggles it), or when the
// program loses the focus. The watch ends with the slider's hiding.
class CloseOnPressElsewhere : public QObject {
public:
    CloseOnPressElsewhere(QSlider* slider, QWidget* button)
        : QObject(slider)
        , slider(slider)
        , button(button)
    {
        qApp->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::Hide:
            if (watched == slider)
                deleteLater();
            break;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            if (watched->isWidgetType() && !owns(static_cast<QWidget*>(watched)))
                slider->hide();
            break;
        case QEvent::ApplicationDeactivate:
            slider->hide();
            break;
        default:
            break;
        }
        return false;
    }

private:
    bool owns(const QWidget* widget) const
    {
        return widget == slider || widget == button || slider->isAncestorOf(widget) || button->isAncestorOf(widget);
    }

    QSlider* slider;
    QWidget* button;
};

// The slider stands above its button, at the given offset from the point
// the button's position maps to in the window.
void showSliderBeside(QWidget* window, QSlider* slider, QWidget* button, int left)
{
    const QPoint p = button->mapTo(window, button->pos());
    slider->setGeometry(p.x() + left, p.y() - 95, 6, 80);
    // The slider reaches over the preview.
    raiseAboveNativeSiblings(slider);
    slider->show();
    new CloseOnPressElsewhere(slider, button);
}

} // namespace

void mainwindow::ActivateAudioSource(OBSSource source)
{
    const char* id = obs_source_get_id(source);
    if (!id)
        return;
    if (std::strcmp(id, ObsManager::desktopAudioSourceId()) == 0) {
        obs_fader_attach_source(desktopFader, source);
        const int vol = sliderValueOf(desktopFader);
        desktopVolumeSlider->setValue(vol);
        audioVolSliderChanged(vol);
    } else if (std::strcmp(id, ObsManager::micSourceId()) == 0) {
        obs_fader_attach_source(micFader, source);
        const int vol = sliderValueOf(micFader);
        micVolumeSlider->setValue(vol);
        mikeVolSliderChanged(vol);
    } else if (std::strcmp(id, "ffmpeg_source") == 0) {
        const char* name = obs_source_get_name(source);
        const std::string key = name ? name : "";
        if (mediaFaders.count(key))
            return;
        obs_fader_t* fader = obs_fader_create(OBS_FADER_CUBIC);
        obs_fader_attach_source(fader, source);
        obs_fader_set_deflection(fader, float(desktopVolumeSlider->value()) * 0.01f);
        mediaFaders.emplace(key, fader);
    }
}

void mainwindow::setAudioButtonIcon(int vol)
{
    if (vol >= 51 && vol <= 100)
        ui->audioBtn->setStyleSheet(speakerHighStyle);
    else if (vol >= 1 && vol <= 50)
        ui->audioBtn->setStyleSheet(speakerLowStyle);
    else
        ui->audioBtn->setStyleSheet(speakerMutedStyle);
}

void mainwindow::audioVolSliderChanged(int vol)
{
    setAudioButtonIcon(vol);
    const float deflection = float(vol) * 0.01f;
    obs_fader_set_deflection(desktopFader, deflection);
    for (const auto& [name, fader] : mediaFaders)
        obs_fader_set_deflection(fader, deflection);
}

void mainwindow::mikeVolSliderChanged(int vol)
{
    ui->mikeBtn->setStyleSheet(vol == 0 ? micMutedStyle : micOnStyle);
    obs_fader_set_deflection(micFader, float(vol) * 0.01f);
}

// Each button toggles its own slider; at most one slider shows at a time.
void mainwindow::on_audioBtn_clicked()
{
    toggleSlider(desktopVolumeSlider, micVolumeSlider, [this] { showAudioVolumeSlider(); });
}

void mainwindow::on_mikeBtn_clicked()
{
    toggleSlider(micVolumeSlider, desktopVolumeSlider, [this] { showMikeVolumeSlider(); });
}

void mainwindow::showAudioVolumeSlider()
{
    showSliderBeside(this, desktopVolumeSlider, ui->audioBtn, 11);
}

void mainwindow::showMikeVolumeSlider()
{
    showSliderBeside(this, micVolumeSlider, ui->mikeBtn, -39);
}

bool mainwindow::eventFilter(QObject* watched, QEvent* event)
{
    const bool watchedHere = watched == desktopVolumeSlider || watched == micVolumeSlider
        || watched == ui->audioBtn || watched == ui->mikeBtn;
    if (watchedHere && event->type() == QEvent::Wheel
        && (desktopVolumeSlider->isVisible() || micVolumeSlider->isVisible())) {
        QSlider* target = watched == ui->audioBtn ? desktopVolumeSlider
            : watched == ui->mikeBtn             ? micVolumeSlider
                                                 : static_cast<QSlider*>(watched);
        const int delta = static_cast<QWheelEvent*>(event)->angleDelta().y();
        wheelRemainder += float((delta * target->pageStep()) / -120);
        if (std::fabs(wheelRemainder) >= 1.0f) {
            const int whole = int(wheelRemainder);
            target->setValue(target->value() - whole);
            wheelRemainder -= float(whole);
        }
        event->accept();
    }
    return QMainWindow::eventFilter(watched, event);
}
