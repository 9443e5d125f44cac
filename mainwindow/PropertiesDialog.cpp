#include "PropertiesDialog.h"

#include "ui_PropertiesDialog.h"

#include <QApplication>
#include <QLineEdit>
#include <QStandardItemModel>

#include <cstring>

namespace {

const char* const kListNames[] = {"video_device_id", "window", "monitor"};

void insertListItem(QComboBox* combo, obs_property_t* property, obs_combo_format format, size_t index)
{
    const char* name = obs_property_list_item_name(property, index);
    if (!name || !*name)
        return;
    QVariant value;
    switch (format) {
    case OBS_COMBO_FORMAT_INT:
        value = qlonglong(obs_property_list_item_int(property, index));
        break;
    case OBS_COMBO_FORMAT_FLOAT:
        value = obs_property_list_item_float(property, index);
        break;
    case OBS_COMBO_FORMAT_STRING:
        value = QByteArray(obs_property_list_item_string(property, index));
        break;
    default:
        break;
    }
    const QString text = QString::fromUtf8(name);
    if (combo->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive) < 0)
        combo->addItem(text, value);
    if (obs_property_list_item_disabled(property, index)) {
        const int row = combo->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (auto* model = qobject_cast<QStandardItemModel*>(combo->model()))
            if (QStandardItem* item = model->item(row))
                item->setFlags(Qt::NoItemFlags);
    }
}

QString valueText(obs_data_t* settings, const char* name, obs_combo_format format, bool autoselect)
{
    switch (format) {
    case OBS_COMBO_FORMAT_INT:
        return QString::number(autoselect ? obs_data_get_autoselect_int(settings, name) : obs_data_get_int(settings, name));
    case OBS_COMBO_FORMAT_FLOAT:
        return QString::number(autoselect ? obs_data_get_autoselect_double(settings, name)
                                          : obs_data_get_double(settings, name),
                               'f', 6);
    case OBS_COMBO_FORMAT_STRING:
        return QString::fromUtf8(autoselect ? obs_data_get_autoselect_string(settings, name)
                                            : obs_data_get_string(settings, name));
    default:
        return {};
    }
}

QString listValueText(obs_data_t* settings, const char* name, obs_combo_format format)
{
    return valueText(settings, name, format, false);
}

QString listAutoselectText(obs_data_t* settings, const char* name, obs_combo_format format)
{
    return valueText(settings, name, format, true);
}

// The item whose value, taken as text, is exactly the given text.
int findValue(QComboBox* combo, const QString& text)
{
    for (int i = 0; i < combo->count(); ++i) {
        const QVariant data = combo->itemData(i);
        const QString itemText = data.type() == QVariant::Double ? QString::number(data.toDouble(), 'f', 6)
                                 : data.type() == QVariant::ByteArray ? QString::fromUtf8(data.toByteArray())
                                                                      : data.toString();
        if (itemText == text)
            return i;
    }
    return -1;
}

// The program's own windows: capturing one shows the program inside itself.
bool isOwnWindow(const QVariant& value)
{
    // The window list's values start with the X window id.
    const QByteArray text = value.toByteArray();
    bool ok = false;
    const WId id = text.left(text.indexOf('\r')).toULongLong(&ok);
    if (!ok)
        return false;
    for (const QWidget* window : QApplication::topLevelWidgets())
        if (window->internalWinId() == id)
            return true;
    return false;
}

// The first window that is not the program's own, else the first of all.
int firstOtherWindow(const QComboBox* combo)
{
    for (int i = 0; i < combo->count(); ++i)
        if (!isOwnWindow(combo->itemData(i)))
            return i;
    return 0;
}

const char* const kConfirmEnabledStyle =
    ".QPushButton{border-image:url(:/CastrelForZel/Resources/images/MainPage/确定1.png);color:white;}"
    ".QPushButton:hover{border-image:url(:/CastrelForZel/Resources/images/MainPage/确定-悬停.png);}\n"
    ".QPushButton:pressed{border-image:url(:/CastrelForZel/Resources/images/MainPage/确定-点击.png);}";
const char* const kConfirmDisabledStyle =
    ".QPushButton{border-image:url(:/CastrelForZel/Resources/images/MainPage/确定-未激活.png);color:white;}";

} // namespace

PropertiesDialog::PropertiesDialog(QWidget* parent, OBSSource source, const char* typeId,
                                   SourceUpdateCallback callback, const QString& caption, bool editing)
    : OBSDialog(parent, source, typeId, callback, editing), ui(new Ui::Dialog)
{
    ui->setupUi(this);
    ui->label->setText(caption);
    RefreshProperties();
    holdShowing();
    showWhetherAny();
    // A camera plugged in while the dialog is open joins the list.
    updateSignal.Connect(obs_source_get_signal_handler(source_), "update_properties", updatePropertiesCallback, this);
}

// The list may fill while the dialog is open (a camera plugged in): the
// confirm button and the word about an empty list follow it.
void PropertiesDialog::showWhetherAny()
{
    const bool any = ui->comboBox->count() > 0;
    ui->confirmButton->setEnabled(any);
    ui->confirmButton->setStyleSheet(QString::fromUtf8(any ? kConfirmEnabledStyle : kConfirmDisabledStyle));
    // Without a camera the empty list and the greyed confirm need a word why.
    ui->noCameraLabel->setVisible(!any && std::strcmp(typeId_, "dshow_input") == 0);
}

PropertiesDialog::~PropertiesDialog()
{
    updateSignal.Disconnect();
    delete ui;
}

void PropertiesDialog::BuildPropertyRow(obs_property_t* property)
{
    if (obs_property_get_type(property) != OBS_PROPERTY_LIST)
        return;
    const char* name = obs_property_name(property);
    for (const char* listName : kListNames) {
        if (std::strcmp(name, listName) == 0) {
            FillDeviceCombo(property);
            return;
        }
    }
}

void PropertiesDialog::FillDeviceCombo(obs_property_t* property)
{
    QComboBox* combo = ui->comboBox;
    // A refresh fills the same box again; the old binding is already gone,
    // and filling must not reach the new one either.
    const QSignalBlocker blocker(combo);
    const obs_combo_type type = obs_property_list_type(property);
    const obs_combo_format format = obs_property_list_format(property);
    const size_t count = obs_property_list_item_count(property);
    for (size_t i = 0; i < count; ++i)
        insertListItem(combo, property, format, i);
    if (type == OBS_COMBO_TYPE_EDITABLE)
        combo->setEditable(true);

    const char* name = obs_property_name(property);
    const QString current = listValueText(settings_, name, format);
    bool matched = false;
    if (type == OBS_COMBO_TYPE_EDITABLE && format == OBS_COMBO_FORMAT_STRING) {
        combo->lineEdit()->setText(current);
    } else {
        const int row = findValue(combo, current);
        if (row >= 0) {
            combo->setCurrentIndex(row);
            matched = true;
        }
    }

    if (obs_data_has_autoselect_value(settings_, name)) {
        const int autoRow = findValue(combo, listAutoselectText(settings_, name, format));
        if (autoRow >= 0 && autoRow != combo->currentIndex() && combo->currentIndex() >= 0) {
            // The device the source fell back to, next to the one it was given.
            combo->setItemText(combo->currentIndex(), QStringLiteral("%1 (%2)")
                                                          .arg(combo->currentText(), combo->itemText(autoRow)));
        }
    }

    // A new window capture starts on another program's window.
    if (!matched && std::strcmp(name, "window") == 0 && combo->count() > 0)
        combo->setCurrentIndex(firstOtherWindow(combo));

    WidgetInfo* info = bind(property, combo);
    connect(combo, QOverload<int>::of(&QComboBox::currentIndexChanged), info, &WidgetInfo::ControlChanged);
    // The source runs with what the box shows, never with a value the list
    // no longer offers; an empty list writes nothing.
    if (!matched)
        info->ControlChanged();
    showWhetherAny();
}

void PropertiesDialog::on_confirmButton_clicked()
{
    AcceptSource();
    done(1);
}

void PropertiesDialog::on_cancelButton_clicked()
{
    cancelEdits();
}
