#pragma once

#include <QDataStream>
#include <QWidget>

#include <obs.hpp>

#include <memory>
#include <vector>

// A widget whose native window libobs draws into. The display is created
// once the window is exposed (and libobs has video), and follows the
// widget's size in device pixels. libobs draws it only while someone can
// see it: the widget shown, its window neither minimised nor unmapped.
// Hiding the widget is how an owner stops the drawing.
class LiveQTDisplay : public QWidget {
    Q_OBJECT

public:
    explicit LiveQTDisplay(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~LiveQTDisplay() override;

    obs_display_t* GetDisplay() const { return obsDisplay; }
    QSize pixelSize() const;
    void EnsureDisplay();

    QPaintEngine* paintEngine() const override { return nullptr; }
    // Whether libobs draws the display now.
    bool isDrawing() const;

signals:
    void DisplayCreated(LiveQTDisplay* window);
    void DisplayResized();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void resizeDisplay();
    void updateDrawing();

    // Minimising sends hide events without clearing the widget's visible
    // flag, so the last show or hide event is what counts.
    bool shown = false;

    OBSDisplay obsDisplay;
};

// Scene and scene-item holders travel through QVariant streams by name.
QDataStream& operator<<(QDataStream& out, const OBSScene& scene);
QDataStream& operator>>(QDataStream& in, OBSScene& scene);
QDataStream& operator<<(QDataStream& out, const OBSSceneItem& item);
QDataStream& operator>>(QDataStream& in, OBSSceneItem& item);

// The signal connections of the main window travel as one metatype whose
// stream form is empty: connections can't be written down.
QDataStream& operator<<(QDataStream& out, const std::vector<std::shared_ptr<OBSSignal>>& signalHandlers);
QDataStream& operator>>(QDataStream& in, std::vector<std::shared_ptr<OBSSignal>>& signalHandlers);

Q_DECLARE_METATYPE(OBSScene)
Q_DECLARE_METATYPE(OBSSceneItem)
Q_DECLARE_METATYPE(OBSSource)
Q_DECLARE_METATYPE(std::vector<std::shared_ptr<OBSSignal>>)
