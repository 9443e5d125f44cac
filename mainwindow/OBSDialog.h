#pragma once

#include <QColor>
#include <QColorDialog>
#include <QDialog>
#include <QFont>
#include <QString>

#include <obs.hpp>

#include <memory>
#include <vector>

class mainwindow;
class QLineEdit;
class WidgetInfo;

// The file, colour and font choosers the dialogs open. The Qt dialogs are the
// default; tests put a double in their place, since a modal chooser of the
// platform cannot be answered from inside the dialog that opened it.
class DialogChoosers {
public:
    virtual ~DialogChoosers() = default;
    virtual QString openFileName(QWidget* parent, const QString& caption, const QString& folder, const QString& filter);
    virtual QString saveFileName(QWidget* parent, const QString& caption, const QString& folder, const QString& filter);
    virtual QString existingDirectory(QWidget* parent, const QString& caption, const QString& folder);
    // An invalid colour means the user cancelled.
    virtual QColor color(const QColor& initial, QWidget* parent, const QString& title,
                         QColorDialog::ColorDialogOptions options);
    // initial is null when the setting holds no font; false means cancelled.
    virtual bool font(QFont& chosen, const QFont* initial, QWidget* parent);
};

DialogChoosers& dialogChoosers();
// Installs the choosers every dialog uses from now on; null brings back the
// Qt dialogs. The caller keeps ownership.
void setDialogChoosers(DialogChoosers* choosers);

using SourceUpdateCallback = void (*)(void* source, obs_data_t* settings);

// The base of the source property dialogs: edits a source's own settings in
// place, applies each edit at once, puts the opening settings back on cancel
// and, for a source made just for the dialog, names it and adds it to the
// main window's scene on confirm.
class OBSDialog : public QDialog {
    Q_OBJECT

public:
    OBSDialog(QWidget* parent, OBSSource source, const char* typeId, SourceUpdateCallback callback, bool editing);
    ~OBSDialog() override;

    virtual void BuildPropertyRow(obs_property_t* property);

    void AcceptSource();
    void RestoreSettings();
    // The common confirm of the dialogs with one field the user must fill:
    // the message while it is empty, else the source is accepted.
    bool acceptUnlessEmpty(const QLineEdit* required, const QString& message);
    // The common cancel: the opening settings back, then closed.
    void cancelEdits();
    // Escape and the window's close cancel as the cancel button does: the
    // edits were applied live, and would otherwise stay and be saved.
    void reject() override { cancelEdits(); }

    const char* typeId() const { return typeId_; }
    obs_source_t* source() const { return source_; }
    obs_data_t* settings() const { return settings_; }
    SourceUpdateCallback updateCallback() const { return callback_; }
    bool deferUpdate() const { return deferUpdate_; }
    bool editing() const { return editing_; }

signals:
    void Changed();

public slots:
    void RefreshProperties();
    void SignalChanged();

protected:
    // Makes a binding that lives as long as the current property set.
    WidgetInfo* bind(obs_property_t* property, QWidget* widget);
    // Modal, frameless, on its own drawn panel.
    void makeFramelessModal();
    // Marks the source shown until the dialog ends.
    void holdShowing();

    const char* typeId_;
    OBSSource source_;
    OBSData settings_;
    mainwindow* mainWindow_;
    obs_properties_t* properties_ = nullptr;
    OBSData backup_;
    bool deferUpdate_ = false;
    bool editing_;
    SourceUpdateCallback callback_;

private:
    std::vector<std::unique_ptr<WidgetInfo>> bindings_;
    bool showing_ = false;
};

// Carries one widget's change back into the dialog's settings under its
// property's name.
class WidgetInfo : public QObject {
    Q_OBJECT

public:
    WidgetInfo(OBSDialog* dialog, obs_property_t* property, QWidget* widget);
    ~WidgetInfo() override;

public slots:
    void ControlChanged();

private:
    bool writeValue();
    bool choosePath(const char* name);
    void writeListValue(const char* name);
    bool chooseColor(const char* name);
    bool chooseFont(const char* name);

    OBSDialog* dialog_;
    obs_property_t* property_;
    QWidget* widget_;
};

QColor colorFromInt(long long value);
long long colorToInt(const QColor& color);
QFont loadFontFromData(obs_data_t* font);
QString fontStyleCaption(const QString& style);
// "名称:...;  样式:...;  大小:..." of a font's face, style name and size.
QString fontSummary(const QString& face, const QString& style, int size);
void updatePropertiesCallback(void* data, calldata_t* params);

// Follows a path line edit: a path whose file has gone (moved, deleted, an
// unplugged drive) is shown marked, path kept, so the user sees why the
// picture or film is blank.
void watchPathState(QLineEdit* edit);

// The main window's one scene, empty before the scene collection made it.
OBSScene singleSceneOf(mainwindow* window);
// The name itself when no source other than self has it, else the first free
// of name_1, name_2 and so on: libobs finds sources by name, so two of one
// name would make the second unreachable.
QString freeSourceName(const QString& name, obs_source_t* self = nullptr);
