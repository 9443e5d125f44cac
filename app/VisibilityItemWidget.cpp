#include "VisibilityItemWidget.h"

#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPainter>

namespace {

constexpr const char* kShownMask = ":/CastrelForZel/Resources/images/MainPage/visible_mask.png";
constexpr const char* kHiddenMask = ":/CastrelForZel/Resources/images/MainPage/invisible_mask.png";
constexpr int kRowHeight = 35;

struct SceneSignal {
    const char* name;
    signal_callback_t callback;
};

} // namespace

// ---- the eye ---------------------------------------------------------------

VisibilityCheckBox::VisibilityCheckBox()
{
    // Loaded through the pixmap cache: a list of thousands of rows decodes
    // each mask once.
    shownMask = QPixmap(QString::fromUtf8(kShownMask));
    hiddenMask = QPixmap(QString::fromUtf8(kHiddenMask));
    setMinimumSize(16, 16);
    setStyleSheet(QStringLiteral("outline: none;"));
}

// The mask is drawn in one colour, the one at its middle, so the eye takes
// the colour the mask was drawn in whatever the row's style.
void VisibilityCheckBox::paintEvent(QPaintEvent*)
{
    const QPixmap& mask = isChecked() ? shownMask : hiddenMask;
    QImage image(mask.size(), QImage::Format_ARGB32);
    QPainter imagePainter(&image);
    imagePainter.setCompositionMode(QPainter::CompositionMode_Source);
    imagePainter.drawPixmap(0, 0, mask.width(), mask.height(), mask);
    const QColor color = image.isNull() ? QColor() : image.pixelColor(image.width() / 2 - 1, image.height() / 2 - 1);
    imagePainter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    imagePainter.fillRect(mask.rect(), color);
    imagePainter.end();

    QPainter painter(this);
    painter.drawPixmap(0, 0, image.width(), image.height(), QPixmap::fromImage(image));
}

// ---- the row ---------------------------------------------------------------

VisibilityItemWidget::VisibilityItemWidget(OBSSceneItem item)
    : sceneItem(item)
    , itemSource(obs_sceneitem_get_source(item))
{
    renameConnection.Connect(obs_source_get_signal_handler(itemSource), "rename", onSourceRename, this);
    obs_scene_t* scene = sceneItem ? obs_sceneitem_get_scene(sceneItem) : nullptr;
    if (scene) {
        OBSWeakSourceAutoRelease weak = obs_source_get_weak_source(obs_scene_get_source(scene));
        sceneSource = weak.Get();
    }

    const char* name = obs_source_get_name(itemSource);
    const bool visible = obs_sceneitem_visible(sceneItem);

    eyeToggle = new VisibilityCheckBox();
    eyeToggle->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Maximum);
    eyeToggle->setMaximumSize(16, 16);
    eyeToggle->setChecked(visible);

    // Source names come from the user and from scene files: never markup.
    nameLabel = new QLabel();
    nameLabel->setTextFormat(Qt::PlainText);
    nameLabel->setText(QString::fromUtf8(name ? name : ""));
    nameLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);

    auto* layout = new QHBoxLayout();
    layout->addWidget(eyeToggle);
    layout->addWidget(nameLabel);
    layout->setContentsMargins(5, 2, 5, 2);
    setLayout(layout);
    setStyleSheet(QStringLiteral("background-color: rgba(255, 255, 255, 0);"));

    connectSceneSignals(true);
    connect(eyeToggle, &QAbstractButton::clicked, this, &VisibilityItemWidget::VisibilityClicked);
}

// Disconnects even when a removal already dropped the connections: a drop
// made on another thread may still wait for a signal of the scene that is
// calling this widget right now, and only the disconnect here waits for that
// call to end before the widget goes.
VisibilityItemWidget::~VisibilityItemWidget()
{
    sceneSignalsDropped = true;
    connectSceneSignals(false);
    renameConnection.Disconnect();
}

void VisibilityItemWidget::connectSceneSignals(bool connect)
{
    // A scene that is gone emits nothing any more.
    OBSSourceAutoRelease scene = obs_weak_source_get_source(sceneSource);
    signal_handler_t* handler = scene ? obs_source_get_signal_handler(scene) : nullptr;
    if (!handler)
        return;
    static const SceneSignal kSignals[] = {
        {"remove", onSceneRemove},
        {"item_remove", onItemRemove},
        {"item_visible", onItemVisible},
    };
    for (const SceneSignal& signal : kSignals) {
        if (connect)
            signal_handler_connect(handler, signal.name, signal.callback, this);
        else
            signal_handler_disconnect(handler, signal.name, signal.callback, this);
    }
}

void VisibilityItemWidget::DropSceneSignals()
{
    if (!sceneItem || sceneSignalsDropped.exchange(true))
        return;
    connectSceneSignals(false);
}

void VisibilityItemWidget::VisibilityClicked(bool visible)
{
    if (sceneItem)
        obs_sceneitem_set_visible(sceneItem, visible);
    else
        obs_source_set_enabled(itemSource, visible);
}

void VisibilityItemWidget::SourceEnabled(bool enabled)
{
    if (eyeToggle->isChecked() != enabled)
        eyeToggle->setChecked(enabled);
}

void VisibilityItemWidget::SourceRenamed(QString name)
{
    if (nameLabel->text() != name)
        nameLabel->setText(name);
}

void VisibilityItemWidget::SetRowColors(const QColor& color, bool active, bool selected)
{
    if (active == lastActive && selected == lastSelected)
        return;
    QPalette palette = eyeToggle->palette();
    palette.setBrush(QPalette::WindowText, QBrush(color));
    eyeToggle->setPalette(palette);
    nameLabel->setStyleSheet(QStringLiteral("color: %1;").arg(color.name()));
    lastActive = active;
    lastSelected = selected;
}

void VisibilityItemWidget::onItemVisible(void* data, calldata_t* params)
{
    auto* widget = static_cast<VisibilityItemWidget*>(data);
    if (static_cast<obs_sceneitem_t*>(calldata_ptr(params, "item")) != widget->sceneItem)
        return;
    const bool visible = calldata_bool(params, "visible");
    QMetaObject::invokeMethod(widget, "SourceEnabled", Qt::AutoConnection, Q_ARG(bool, visible));
}

void VisibilityItemWidget::onItemRemove(void* data, calldata_t* params)
{
    auto* widget = static_cast<VisibilityItemWidget*>(data);
    if (static_cast<obs_sceneitem_t*>(calldata_ptr(params, "item")) == widget->sceneItem)
        widget->DropSceneSignals();
}

void VisibilityItemWidget::onSceneRemove(void* data, calldata_t*)
{
    static_cast<VisibilityItemWidget*>(data)->DropSceneSignals();
}

void VisibilityItemWidget::onSourceRename(void* data, calldata_t* params)
{
    const char* name = calldata_string(params, "new_name");
    QMetaObject::invokeMethod(static_cast<VisibilityItemWidget*>(data), "SourceRenamed", Qt::AutoConnection,
                              Q_ARG(QString, QString::fromUtf8(name ? name : "")));
}

// ---- the delegate ----------------------------------------------------------

VisibilityItemDelegate::VisibilityItemDelegate(QObject* parent)
    : QStyledItemDelegate(parent)
{
}

void VisibilityItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const
{
    QStyledItemDelegate::paint(painter, option, index);

    auto* list = qobject_cast<QListWidget*>(parent());
    if (!list)
        return;
    auto* widget = qobject_cast<VisibilityItemWidget*>(list->itemWidget(list->item(index.row())));
    if (!widget)
        return;
    const bool active = option.state.testFlag(QStyle::State_Active);
    const bool selected = option.state.testFlag(QStyle::State_Selected);
    const QColor color = list->palette().color(active ? QPalette::Active : QPalette::Inactive, QPalette::WindowText);
    widget->SetRowColors(color, active, selected);
}

void attachVisibilityRow(QListWidget* list, QListWidgetItem* row, OBSSceneItem item)
{
    auto* widget = new VisibilityItemWidget(item);
    row->setSizeHint(QSize(list->width(), kRowHeight));
    list->setItemWidget(row, widget);
}
