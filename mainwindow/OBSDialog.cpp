/*
 * Edits the settings of an OBS source through widgets bound to its properties. The constructor
 * keeps a backup of the settings; RefreshProperties then fetches the property set and hands each
 * property to BuildPropertyRow, where a derived dialog binds its widgets. A control's signal
 * reaches WidgetInfo::ControlChanged, which writes the value into the settings, reports the change
 * and asks for a rebuild if the property calls for one. Accepting names a new source and adds it
 * to the scene, while cancelling puts the backup back. File, colour and font choosers go through
 * one replaceable object.
 */
#include "OBSDialog.h"

#include "Compositing.h"
#include "alertdialog.h"
#include "mainwindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDialog>
#include <QLineEdit>
#include <QListWidgetItem>
#include <QMetaObject>
#include <QStandardPaths>

#include <cstring>

// ---- choosers -----------------------------------------------------------------

QString DialogChoosers::openFileName(QWidget* parent, const QString& caption, const QString& folder,
                                     const QString& filter)
{
    return QFileDialog::getOpenFileName(parent, caption, folder, filter);
}

QString DialogChoosers::saveFileName(QWidget* parent, const QString& caption, const QString& folder,
                                     const QString& filter)
{
    return QFileDialog::getSaveFileName(parent, caption, folder, filter);
}

QString DialogChoosers::existingDirectory(QWidget* parent, const QString& caption, const QString& folder)
{
    return QFileDialog::getExistingDirectory(parent, caption, folder,
                                             QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
}

QColor DialogChoosers::color(const QColor& initial, QWidget* parent, const QString& title,
                             QColorDialog::ColorDialogOptions options)
{
    return QColorDialog::getColor(initial, parent, title, options);
}

bool DialogChoosers::font(QFont& chosen, const QFont* initial, QWidget* parent)
{
    // The flag, not the font, tells whether the user confirmed: on cancel Qt still returns a
    // usable font.
    bool ok = false;
    chosen = initial ? QFontDialog::getFont(&ok, *initial, parent, QString(), {}) : QFontDialog::getFont(&ok, parent);
    return ok;
}

namespace {
DialogChoosers qtChoosers;
DialogChoosers* currentChoosers = &qtChoosers;
} // namespace

DialogChoosers& dialogChoosers()
{
    return *currentChoosers;
}

// The object is not owned: it must live until another call replaces it. Null brings the Qt
// choosers back.
void setDialogChoosers(DialogChoosers* choosers)
{
    currentChoosers = choosers ? choosers : &qtChoosers;
}

// ---- value encodings ----------------------------------------------------------

QColor colorFromInt(long long value)
{
    // Red sits in the lowest byte and alpha in the highest: 0x80ff0000 gives red 0, green 0, blue
    // 255, alpha 128.
    return QColor(int(value & 0xff), int((value >> 8) & 0xff), int((value >> 16) & 0xff), int((value >> 24) & 0xff));
}

long long colorToInt(const QColor& color)
{
    // The shifts are done unsigned, since an alpha of 255 moved up by 24 bits doesn't fit a signed
    // int. Opaque black thus becomes 4278190080, not a negative number.
    const uint32_t packed = uint32_t(color.alpha()) << 24 | uint32_t(color.blue()) << 16 | uint32_t(color.green()) << 8
                            | uint32_t(color.red());
    return static_cast<long long>(packed);
}

QFont loadFontFromData(obs_data_t* font)
{
    QFont result;
    const char* face = obs_data_get_string(font, "face");
    const char* style = obs_data_get_string(font, "style");
    const int size = int(obs_data_get_int(font, "size"));
    const uint32_t flags = uint32_t(obs_data_get_int(font, "flags"));
    // Without a face the family and style name keep Qt's defaults, and a size of 0 likewise leaves
    // the default size. The flags are applied in either case.
    if (face && *face) {
        result.setFamily(QString::fromUtf8(face));
        result.setStyleName(QString::fromUtf8(style));
    }
    if (size)
        result.setPointSize(size);
    if (flags & OBS_FONT_BOLD)
        result.setWeight(QFont::Bold);
    result.setItalic(flags & OBS_FONT_ITALIC);
    result.setUnderline(flags & OBS_FONT_UNDERLINE);
    result.setStrikeOut(flags & OBS_FONT_STRIKEOUT);
    return result;
}

// Knows the four names that chooseFont produces; any other gives an empty caption.
QString fontStyleCaption(const QString& style)
{
    if (style == QLatin1String("Normal"))
        return QStringLiteral("常规");
    if (style == QLatin1String("Bold"))
        return QStringLiteral("粗体");
    if (style == QLatin1String("Italic"))
        return QStringLiteral("斜体");
    if (style == QLatin1String("Bold Italic"))
        return QStringLiteral("粗体 斜体");
    return {};
}

QString fontSummary(const QString& face, const QString& style, int size)
{
    // A size of 0 is shown as 32.
    return QStringLiteral("名称:%1;  样式:%2;  大小:%3").arg(face, fontStyleCaption(style)).arg(size ? size : 32);
}

void updatePropertiesCallback(void* data, calldata_t*)
{
    // AutoConnection calls the slot directly on the dialog's own thread and queues it from any
    // other, so widgets are rebuilt on the thread they belong to.
    QMetaObject::invokeMethod(static_cast<OBSDialog*>(data), "RefreshProperties", Qt::AutoConnection);
}

void watchPathState(QLineEdit* edit)
{
    // The style sheet is captured once, here, and put back on each change to an empty or existing
    // path. A style set on the field later is lost at the next text change.
    const QString normal = edit->styleSheet();
    QObject::connect(edit, &QLineEdit::textChanged, edit, [edit, normal](const QString& path) {
        const bool missing = !path.isEmpty() && !QFileInfo::exists(path);
        edit->setProperty("missing", missing);
        edit->setToolTip(missing ? QStringLiteral("文件不存在：%1").arg(path) : QString());
        edit->setStyleSheet(missing ? normal + QStringLiteral("QLineEdit{color:#e04040;border:1px solid #e04040;}") : normal);
    });
}

// Gives an empty OBSScene when there is no window or no scene item, so callers test the result
// before use.
OBSScene singleSceneOf(mainwindow* window)
{
    if (!window || !window->sceneItem)
        return OBSScene();
    return window->sceneItem->data(Qt::UserRole).value<OBSScene>();
}

// Tries the plain name, then numbered ones: with "Camera" and "Camera_1" taken the result is
// "Camera_2". A name held by self counts as free, so a source can keep its own. The lookup returns
// a new reference, which the auto-release wrapper drops on each round.
QString freeSourceName(const QString& name, obs_source_t* self)
{
    QString candidate = name;
    for (int counter = 1;; ++counter) {
        OBSSourceAutoRelease taken = obs_get_source_by_name(candidate.toUtf8().constData());
        if (!taken || taken.Get() == self)
            return candidate;
        candidate = QStringLiteral("%1_%2").arg(name).arg(counter);
    }
}

// ---- the dialog ---------------------------------------------------------------

OBSDialog::OBSDialog(QWidget* parent, OBSSource source, const char* typeId, SourceUpdateCallback callback,
                     bool editing)
    : QDialog(parent),
      typeId_(typeId),
      source_(source),
      mainWindow_(qobject_cast<mainwindow*>(parent)),
      editing_(editing),
      callback_(callback)
{
    OBSDataAutoRelease backup = obs_data_create();
    backup_ = backup.Get();
    // This is the source's own settings object, not a copy, so the widgets write straight into it.
    // Hence the separate backup, filled before any widget is bound.
    OBSDataAutoRelease settings = obs_source_get_settings(source_);
    settings_ = settings.Get();
    obs_data_apply(backup_, settings_);
}

OBSDialog::~OBSDialog()
{
    // Balances the one increment made by holdShowing; the flag keeps the two paired however often
    // that is called.
    if (showing_)
        obs_source_dec_showing(source_);
    // Saves however the dialog ended, by accepting or cancelling.
    if (mainWindow_)
        mainWindow_->SaveProject();
    // The bindings point into the property set; they go first.
    bindings_.clear();
    obs_properties_destroy(properties_);
}

void OBSDialog::makeFramelessModal()
{
    setModal(true);
    makeFramelessPanel(this);
}

void OBSDialog::holdShowing()
{
    if (source_ && !showing_) {
        obs_source_inc_showing(source_);
        showing_ = true;
    }
}

// Runs the virtual BuildPropertyRow, so a derived constructor calls it once its widgets exist;
// from the base constructor the empty version would run. It may run again at any time, so row
// building must cope with widgets that are already filled.
void OBSDialog::RefreshProperties()
{
    if (!source_)
        return;
    // Bindings of the set being replaced would write through properties that
    // no longer exist and make each widget act twice.
    bindings_.clear();
    obs_properties_destroy(properties_);
    properties_ = obs_source_properties(source_);
    deferUpdate_ = (obs_properties_get_flags(properties_) & OBS_PROPERTIES_DEFER_UPDATE) != 0;
    for (obs_property_t* property = obs_properties_first(properties_); property;) {
        BuildPropertyRow(property);
        if (!obs_property_next(&property))
            break;
    }
}

void OBSDialog::BuildPropertyRow(obs_property_t*) {}

void OBSDialog::SignalChanged()
{
    emit Changed();
}

// The dialog owns the binding. The returned pointer is good until the next RefreshProperties or
// the dialog's end.
WidgetInfo* OBSDialog::bind(obs_property_t* property, QWidget* widget)
{
    bindings_.push_back(std::make_unique<WidgetInfo>(this, property, widget));
    return bindings_.back().get();
}

void OBSDialog::AcceptSource()
{
    // Only a new source is named and placed; an edited one keeps its name and its scene items. The
    // type id stands in if OBS has no display name for the type. Without a scene the source is
    // named but not added.
    if (!editing_ && source_) {
        const char* display = obs_source_get_display_name(typeId_);
        const QString candidate = freeSourceName(QString::fromUtf8(display ? display : typeId_), source_);
        obs_source_set_name(source_, candidate.trimmed().toUtf8().constData());

        OBSScene scene = singleSceneOf(mainWindow_);
        if (scene) {
            // The lambda captures nothing, because OBS takes a plain function pointer; the source
            // travels through data. The atomic update holds the scene's lock, so the item isn't
            // drawn between being added and being shown.
            auto addVisible = [](void* data, obs_scene_t* target) {
                obs_sceneitem_t* item = obs_scene_add(target, static_cast<obs_source_t*>(data));
                obs_sceneitem_set_visible(item, true);
            };
            obs_scene_atomic_update(scene, addVisible, source_.Get());
        }
    }
    // With deferred updates ControlChanged skips the callback, so the collected edits are handed
    // to the source here.
    if (deferUpdate_)
        obs_source_update(source_, settings_);
}

void OBSDialog::RestoreSettings()
{
    // Applying only merges values, so a key first written during editing would survive without
    // this clear. In the deferred case the source was never updated by ControlChanged, and
    // restoring the data is enough.
    obs_data_clear(settings_);
    if (deferUpdate_)
        obs_data_apply(settings_, backup_);
    else
        obs_source_update(source_, backup_);
}

// On an empty field it shows the message and returns false, and the caller leaves the dialog open.
// On true the source is already accepted and the caller just has to close.
bool OBSDialog::acceptUnlessEmpty(const QLineEdit* required, const QString& message)
{
    if (required->text().isEmpty()) {
        alertdialog box(this);
        box.showMessage(message, nullptr, false);
        return false;
    }
    AcceptSource();
    return true;
}

void OBSDialog::cancelEdits()
{
    RestoreSettings();
    done(0);
}

// ---- bindings -------------------------------------------------------------------

WidgetInfo::WidgetInfo(OBSDialog* dialog, obs_property_t* property, QWidget* widget)
    : dialog_(dialog), property_(property), widget_(widget)
{
}

WidgetInfo::~WidgetInfo() = default;

void WidgetInfo::ControlChanged()
{
    // False means that the user cancelled a chooser: nothing was written, so nothing is reported.
    if (!writeValue())
        return;
    if (dialog_->updateCallback() && !dialog_->deferUpdate())
        dialog_->updateCallback()(dialog_->source(), dialog_->settings());
    dialog_->SignalChanged();
    // The refresh must be queued: it destroys all bindings, this object among them, while this
    // method is still running.
    if (obs_property_modified(property_, dialog_->settings()))
        QMetaObject::invokeMethod(dialog_, "RefreshProperties", Qt::QueuedConnection);
}

// The casts are unchecked, so a bound widget must fit its property: a check box for a bool, a
// combo box for a list, a line edit for text, path, colour and font. Types not listed write
// nothing here but still count as a change.
bool WidgetInfo::writeValue()
{
    const char* name = obs_property_name(property_);
    obs_data_t* settings = dialog_->settings();
    switch (obs_property_get_type(property_)) {
    case OBS_PROPERTY_BOOL:
        obs_data_set_bool(settings, name, static_cast<QCheckBox*>(widget_)->checkState() == Qt::Checked);
        return true;
    case OBS_PROPERTY_TEXT:
        obs_data_set_string(settings, name, static_cast<QLineEdit*>(widget_)->text().toUtf8().constData());
        return true;
    case OBS_PROPERTY_PATH:
        return choosePath(name);
    case OBS_PROPERTY_LIST:
        writeListValue(name);
        return true;
    case OBS_PROPERTY_COLOR:
        return chooseColor(name);
    case OBS_PROPERTY_FONT:
        return chooseFont(name);
    default:
        return true;
    }
}

namespace {

// Where a chooser starts when the source has no file yet: the user's own
// pictures or videos, else the home folder; never the program's working
// folder, which is Qt's choice for an empty one.
QString startFolderFor(const char* typeId)
{
    QStandardPaths::StandardLocation location = QStandardPaths::HomeLocation;
    if (typeId && std::strcmp(typeId, "image_source") == 0)
        location = QStandardPaths::PicturesLocation;
    else if (typeId && std::strcmp(typeId, "ffmpeg_source") == 0)
        location = QStandardPaths::MoviesLocation;
    const QString folder = QStandardPaths::writableLocation(location);
    return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QDir::homePath();
}

} // namespace

bool WidgetInfo::choosePath(const char* name)
{
    const QString caption = QString::fromUtf8(obs_property_description(property_));
    QString folder = QString::fromUtf8(obs_property_path_default_path(property_));
    // A default path that names a file or a folder that is gone is not used as the start.
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = startFolderFor(dialog_->typeId());
    const QString filter = QString::fromUtf8(obs_property_path_filter(property_));
    QString path;
    switch (obs_property_path_type(property_)) {
    case OBS_PATH_FILE:
        path = dialogChoosers().openFileName(dialog_, caption, folder, filter);
        break;
    case OBS_PATH_FILE_SAVE:
        path = dialogChoosers().saveFileName(dialog_, caption, folder, filter);
        break;
    case OBS_PATH_DIRECTORY:
        path = dialogChoosers().existingDirectory(dialog_, caption, folder);
        break;
    }
    if (path.isEmpty())
        return false;
    // Setting the text also triggers the check of watchPathState where the field is watched.
    static_cast<QLineEdit*>(widget_)->setText(path);
    obs_data_set_string(dialog_->settings(), name, path.toUtf8().constData());
    return true;
}

void WidgetInfo::writeListValue(const char* name)
{
    auto* combo = static_cast<QComboBox*>(widget_);
    QVariant value;
    // An editable list stores what was typed, a fixed one the data behind the selected item.
    // Either is then converted to the property's format, so a typed "30" is stored as the integer
    // 30. With nothing selected in a fixed list the old value stays.
    if (obs_property_list_type(property_) == OBS_COMBO_TYPE_EDITABLE) {
        value = combo->currentText().toUtf8();
    } else {
        if (combo->currentIndex() < 0)
            return;
        value = combo->itemData(combo->currentIndex());
    }
    obs_data_t* settings = dialog_->settings();
    switch (obs_property_list_format(property_)) {
    case OBS_COMBO_FORMAT_INT:
        obs_data_set_int(settings, name, value.toLongLong());
        break;
    case OBS_COMBO_FORMAT_FLOAT:
        obs_data_set_double(settings, name, value.toDouble());
        break;
    case OBS_COMBO_FORMAT_STRING:
        obs_data_set_string(settings, name, value.toByteArray().constData());
        break;
    default:
        break;
    }
}

bool WidgetInfo::chooseColor(const char* name)
{
    const QColor initial = colorFromInt(obs_data_get_int(dialog_->settings(), name));
    const QColor chosen = dialogChoosers().color(initial, dialog_, QString::fromUtf8(obs_property_description(property_)),
                                                 QColorDialog::ShowAlphaChannel);
    // A cancelled colour dialog returns an invalid colour.
    if (!chosen.isValid())
        return false;
    // The field shows the colour as #AARRGGBB, while the stored number has red and blue the other
    // way round: #800000ff is stored as 0x80ff0000.
    static_cast<QLineEdit*>(widget_)->setText(chosen.name(QColor::HexArgb));
    obs_data_set_int(dialog_->settings(), name, colorToInt(chosen));
    return true;
}

bool WidgetInfo::chooseFont(const char* name)
{
    QFont chosen;
    bool ok = false;
    OBSDataAutoRelease current = obs_data_get_obj(dialog_->settings(), name);
    // With no font stored yet, the chooser opens on Qt's default.
    if (current) {
        const QFont initial = loadFontFromData(current);
        ok = dialogChoosers().font(chosen, &initial, dialog_);
    } else {
        ok = dialogChoosers().font(chosen, nullptr, dialog_);
    }
    if (!ok)
        return false;

    // One threshold decides both the style name and the bold flag: 57 is not bold, 58 is.
    const bool bold = chosen.weight() > 57;
    QString style;
    switch (chosen.style()) {
    case QFont::StyleNormal:
        style = bold ? QStringLiteral("Bold") : QStringLiteral("Normal");
        break;
    case QFont::StyleItalic:
        style = bold ? QStringLiteral("Bold Italic") : QStringLiteral("Italic");
        break;
    case QFont::StyleOblique:
        style = QStringLiteral("Normal");
        break;
    }
    int flags = bold ? OBS_FONT_BOLD : 0;
    if (chosen.style() != QFont::StyleNormal)
        flags |= OBS_FONT_ITALIC;
    if (chosen.underline())
        flags |= OBS_FONT_UNDERLINE;
    if (chosen.strikeOut())
        flags |= OBS_FONT_STRIKEOUT;

    // A new object replaces the stored one whole, so keys of the old font that are not set here
    // vanish. loadFontFromData reads back face, style, size and flags, but not fontStyle.
    OBSDataAutoRelease font = obs_data_create();
    obs_data_set_string(font, "fontStyle", style.toUtf8().constData());
    obs_data_set_string(font, "face", chosen.family().toUtf8().constData());
    obs_data_set_string(font, "style", "");
    obs_data_set_int(font, "size", chosen.pointSize());
    obs_data_set_int(font, "flags", flags);
    obs_data_set_obj(dialog_->settings(), name, font);
    static_cast<QLineEdit*>(widget_)->setText(fontSummary(chosen.family(), style, chosen.pointSize()));
    return true;
}
