#include "VisibilityItemWidget.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPixmapCache>
#include <QThread>

#include <unordered_map>

namespace {

constexpr const char* kShownMask = ":/CastrelForZel/Resources/images/MainPage/visible_mask.png";
constexpr const char* kHiddenMask = ":/CastrelForZel/Resources/images/MainPage/invisible_mask.png";
constexpr int kRowHeight = 35;

// The rows by their items, on the GUI thread only. A scene's visibility
// changes reach its rows through one connection per scene, made when its
// first row comes: libobs checks every connection of a signal for a twin, so
// one per row would make a list of n rows cost n squared. The connection
// lives as long as the scene; its callback touches no row, it only hands the
// change to the GUI thread, where a row that went is simply not found.
std::unordered_multimap<obs_sceneitem_t*, VisibilityItemWidget*>& rowsByItem()
{
    static std::unordered_multimap<obs_sceneitem_t*, VisibilityItemWidget*> rows;
    return rows;
}

void showVisibility(obs_sceneitem_t* item, bool visible)
{
    const auto [first, last] = rowsByItem().equal_range(item);
    for (auto row = first; row != last; ++row)
        row->second->SourceEnabled(visible);
}

void onSceneItemVisible(void*, calldata_t* params)
{
    OBSSceneItem item = static_cast<obs_sceneitem_t*>(calldata_ptr(params, "item"));
    const bool visible = calldata_bool(params, "visible");
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    if (QThread::currentThread() == app->thread())
        showVisibility(item, visible);
    else
        QMetaObject::invokeMethod(app, [item, visible] { showVisibility(item, visible); }, Qt::QueuedConnection);
}

// A mask decoded once and then shared by every row. Found by its name alone:
// a pixmap made from a file name also asks the file's time at every row.
QPixmap sharedMask(const char* path)
{
    const QString name = QString::fromUtf8(path);
    QPixmap mask;
    if (!QPixmapCache::find(name, &mask) && mask.load(name))
        QPixmapCache::insert(name, mask);
    return mask;
}

} // namespace

// ---- the eye ---------------------------------------------------------------

VisibilityCheckBox::VisibilityCheckBox()
{
    shownMask = sharedMask(kShownMask);
    hiddenMask = sharedMask(kHiddenMask);
    setMinimumSize(16, 16);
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
    if (obs_scene_t* scene = sceneItem ? obs_sceneitem_get_scene(sceneItem) : nullptr) {
        // libobs keeps a connection that is already there as it is.
        signal_handler_connect(obs_source_get_signal_handler(obs_scene_get_source(scene)), "item_visible",
                               onSceneItemVisible, nullptr);
        rowsByItem().emplace(sceneItem.Get(), this);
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

    connect(eyeToggle, &QAbstractButton::clicked, this, &VisibilityItemWidget::VisibilityClicked);
}

VisibilityItemWidget::~VisibilityItemWidget()
{
    const auto [first, last] = rowsByItem().equal_range(sceneItem.Get());
    for (auto row = first; row != last; ++row) {
        if (row->second == this) {
            rowsByItem().erase(row);
            break;
        }
    }
    renameConnection.Disconnect();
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
