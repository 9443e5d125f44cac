// The one scene and the source list that mirrors it: rows follow the scene's
// items through libobs signals (newest and topmost first), and the list's
// commands (rename in place, up, down, delete) act on the scene.

#include "mainwindow.h"

#include "SceneItems.h"
#include "VisibilityItemWidget.h"
#include "alertdialog.h"
#include "ui_mainwindow.h"

#include <QCursor>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QSignalBlocker>

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace {

constexpr int kSceneRole = Qt::UserRole;
constexpr int kSignalsRole = Qt::UserRole + 1;
constexpr const char* kMenuIcons = ":/CastrelForZel/Resources/images/MainPage/";

QString sourceName(obs_source_t* source)
{
    const char* name = source ? obs_source_get_name(source) : nullptr;
    return QString::fromUtf8(name ? name : "");
}

// Showing or hiding an item, from the eye or from anywhere else, changes
// the scene like any other edit: it is saved.
void onSceneItemVisible(void* data, calldata_t*)
{
    QMetaObject::invokeMethod(static_cast<mainwindow*>(data), "SaveProject");
}

// Which entries of a sequence of distinct numbers make up one longest
// increasing run (not necessarily adjacent), in n log n.
std::vector<bool> longestIncreasingRun(const std::vector<int>& values)
{
    std::vector<size_t> ends; // ends[k]: where the best run of length k + 1 ends
    std::vector<size_t> previous(values.size(), SIZE_MAX);
    for (size_t i = 0; i < values.size(); ++i) {
        const auto at = std::lower_bound(ends.begin(), ends.end(), values[i],
                                         [&](size_t end, int value) { return values[end] < value; });
        if (at != ends.begin())
            previous[i] = *(at - 1);
        if (at == ends.end())
            ends.push_back(i);
        else
            *at = i;
    }
    std::vector<bool> kept(values.size(), false);
    for (size_t i = ends.empty() ? SIZE_MAX : ends.back(); i != SIZE_MAX; i = previous[i])
        kept[i] = true;
    return kept;
}

void ClearListItems(QListWidget* list)
{
    list->setCurrentItem(nullptr, QItemSelectionModel::Clear);
    for (int i = 0; i < list->count(); ++i)
        delete list->itemWidget(list->item(i));
    list->clear();
}

} // namespace

OBSScene sceneFromListItem(QListWidgetItem* item)
{
    return item ? item->data(kSceneRole).value<OBSScene>() : OBSScene();
}

OBSSceneItem sceneItemFromListItem(QListWidgetItem* item)
{
    return item ? item->data(kSceneRole).value<OBSSceneItem>() : OBSSceneItem();
}

// ---- reading the list --------------------------------------------------------

OBSScene mainwindow::GetSingleScene()
{
    return sceneFromListItem(sceneItem);
}

QListWidgetItem* mainwindow::GetTopSelectedSourceItem()
{
    const QList<QListWidgetItem*> selected = ui->sources->selectedItems();
    return selected.isEmpty() ? nullptr : selected.first();
}

OBSSceneItem mainwindow::GetSceneItemOfRow(QListWidgetItem* row)
{
    return sceneItemFromListItem(row);
}

OBSSceneItem mainwindow::GetCurrentSceneItem()
{
    return GetSceneItemOfRow(GetTopSelectedSourceItem());
}

// ---- the scene and its items -------------------------------------------------

void mainwindow::AddScene(OBSSource source)
{
    obs_scene_t* scene = obs_scene_from_source(source);
    if (!scene)
        return;
    qRegisterMetaType<SignalContainer<OBSScene>>("SignalContainer<OBSScene>");

    delete sceneItem;
    sceneItem = new QListWidgetItem(sourceName(source));
    sceneItem->setData(kSceneRole, QVariant::fromValue(OBSScene(scene)));

    SignalContainer<OBSScene> container;
    container.scene = scene;
    signal_handler_t* handler = obs_source_get_signal_handler(source);
    const struct {
        const char* signal;
        signal_callback_t callback;
    } connections[] = {
        {"item_add", mainwindow::onSceneItemAdd},
        {"item_remove", mainwindow::onSceneItemRemove},
        {"reorder", mainwindow::onSceneReorder},
        {"item_select", mainwindow::onSceneItemSelect},
        {"item_deselect", mainwindow::onSceneItemDeselect},
        {"item_visible", onSceneItemVisible},
    };
    for (const auto& connection : connections)
        container.connections.push_back(
            std::make_shared<OBSSignal>(handler, connection.signal, connection.callback, this));
    sceneItem->setData(kSignalsRole, QVariant::fromValue(container));

    FillSourceRows(scene);
    // Only now does libobs draw the scene: the first drawing of a large
    // scene makes every source's picture, and on a machine of few cores it
    // would slow the making of the rows that the window waits for.
    obs_set_output_source(0, source);

    if (saveBlockCount == 0)
        queueSceneSave();
}

void mainwindow::AddSceneItem(OBSSceneItem item)
{
    OBSScene single = GetSingleScene();
    if (single && obs_sceneitem_get_scene(item) == single)
        InsertSceneItem(item);
    if (saveBlockCount == 0)
        queueSceneSave();
}

void mainwindow::InsertSceneItem(OBSSceneItem item)
{
    auto* row = new QListWidgetItem();
    row->setData(kSceneRole, QVariant::fromValue(item));
    ui->sources->insertItem(0, row);
    ui->sources->setCurrentRow(0, QItemSelectionModel::ClearAndSelect);
    attachVisibilityRow(ui->sources, row, item);
    updateSourcePage();
}

// All of a scene's rows at once, topmost first, selected and shown once: a
// scene of thousands of items costs what its rows cost, nothing per pair.
void mainwindow::FillSourceRows(obs_scene_t* scene)
{
    QListWidget* list = ui->sources;
    ClearListItems(list);
    {
        const QSignalBlocker blocker(list);
        const std::vector<OBSSceneItem> items = sceneItemsBottomUp(scene);
        for (auto item = items.rbegin(); item != items.rend(); ++item) {
            auto* row = new QListWidgetItem();
            row->setData(kSceneRole, QVariant::fromValue(*item));
            list->addItem(row);
            attachVisibilityRow(list, row, *item);
        }
    }
    // An empty scene only turns to the empty page: the preview keeps its
    // state for whoever shows that page next.
    if (list->count() == 0) {
        ui->stackedWidget->setCurrentIndex(0);
        return;
    }
    list->setCurrentRow(0, QItemSelectionModel::ClearAndSelect);
    updateSourcePage();
}

// Rows present: the preview page and the preview shown.
void mainwindow::updateSourcePage()
{
    const bool rows = ui->sources->count() > 0;
    ui->stackedWidget->setCurrentIndex(rows ? 1 : 0);
    UpdatePreviewShown();
}

void mainwindow::RemoveSceneItem(OBSSceneItem item)
{
    // Rows hold only items of the one scene. The item's scene can't tell:
    // when the removal came from another thread, libobs has already cut the
    // item loose by the time this queued call runs.
    for (int i = 0; i < ui->sources->count(); ++i) {
        QListWidgetItem* row = ui->sources->item(i);
        if (GetSceneItemOfRow(row) == item) {
            delete ui->sources->itemWidget(row);
            delete row;
            break;
        }
    }
    updateSourcePage();
    if (saveBlockCount == 0)
        queueSceneSave();

    obs_source_t* source = obs_sceneitem_get_source(item);
    const auto fader = mediaFaders.find(sourceName(source).toStdString());
    if (fader != mediaFaders.end()) {
        obs_fader_destroy(fader->second);
        mediaFaders.erase(fader);
    }
    // libobs takes the source out of every scene, and the scene's
    // "item_remove" brings us back here once more, finding no row.
    obs_source_remove(source);
}

// A scene's new order moves as few rows as it can: those outside the longest
// run of rows already in the new order. An up, a down, a move to the top or
// the bottom moves one row however long the list.
void mainwindow::ReorderSources(OBSScene scene)
{
    if (scene != GetSingleScene())
        return;
    QListWidget* list = ui->sources;
    const int count = list->count();
    std::vector<QListWidgetItem*> rows(size_t(count), nullptr);
    std::unordered_map<obs_sceneitem_t*, int> rowOfItem;
    rowOfItem.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        rows[size_t(i)] = list->item(i);
        rowOfItem.emplace(GetSceneItemOfRow(rows[size_t(i)]).Get(), i);
    }
    // The rows in their new order, as numbers of their present places: rows
    // whose item already left the scene first (their removal is on its
    // way), then the scene's items topmost first. An item whose row is still
    // to come is left to its own insert.
    std::vector<int> wanted;
    wanted.reserve(size_t(count));
    std::vector<bool> inScene(size_t(count), false);
    const std::vector<OBSSceneItem> items = sceneItemsBottomUp(scene);
    for (auto item = items.rbegin(); item != items.rend(); ++item) {
        const auto row = rowOfItem.find(item->Get());
        if (row != rowOfItem.end() && !inScene[size_t(row->second)]) {
            inScene[size_t(row->second)] = true;
            wanted.push_back(row->second);
        }
    }
    std::vector<int> leaving;
    for (int i = 0; i < count; ++i) {
        if (!inScene[size_t(i)])
            leaving.push_back(i);
    }
    wanted.insert(wanted.begin(), leaving.begin(), leaving.end());

    const std::vector<bool> stays = longestIncreasingRun(wanted);
    QListWidgetItem* current = list->currentItem();
    {
        const QSignalBlocker blocker(list);
        // Out from the bottom up, so the places above stay as numbered; then
        // in at their new places from the top down.
        std::vector<int> moving;
        for (size_t i = 0; i < wanted.size(); ++i) {
            if (!stays[i])
                moving.push_back(wanted[i]);
        }
        std::sort(moving.rbegin(), moving.rend());
        for (const int row : moving) {
            delete list->itemWidget(rows[size_t(row)]);
            list->takeItem(row);
        }
        for (size_t i = 0; i < wanted.size(); ++i) {
            if (stays[i])
                continue;
            QListWidgetItem* row = rows[size_t(wanted[i])];
            list->insertItem(int(i), row);
            attachVisibilityRow(list, row, GetSceneItemOfRow(row));
        }
    }
    if (current && list->currentItem() != current)
        list->setCurrentItem(current);
    SaveProject();
}

// Whether the rows are already those of the scene: the single scene's rows
// follow its items through its signals from the moment it was added. Asking
// the scene itself would wait for its lock, which the graphics thread holds
// through the whole first render of a freshly loaded scene.
bool mainwindow::rowsMirror(obs_scene_t* scene)
{
    if (scene != GetSingleScene() || ui->sources->count() == 0)
        return false;
    for (int i = 0; i < ui->sources->count(); ++i) {
        if (obs_sceneitem_get_scene(GetSceneItemOfRow(ui->sources->item(i))) != scene)
            return false;
    }
    return true;
}

void mainwindow::UpdateSources(OBSScene scene)
{
    if (!rowsMirror(scene))
        FillSourceRows(scene);
}

void mainwindow::ShowScene(OBSSource source)
{
    OBSSource current = OBSGetStrongRef(currentScene);
    if (source != current) {
        if (source)
            obs_source_inc_showing(source);
        if (current)
            obs_source_dec_showing(current);
        currentScene = OBSGetWeakRef(source);
    }
    if (obs_scene_t* scene = obs_scene_from_source(source))
        UpdateSources(scene);
}

void mainwindow::ClearScene()
{
    // A window whose engine never started has no scene, and libobs without
    // its start-up has nothing to clear.
    if (!obs_initialized())
        return;
    saveBlockCount++;
    for (uint32_t channel = 0; channel <= 5; ++channel)
        obs_set_output_source(channel, nullptr);
    currentScene = nullptr;
    desktopAudioSource = nullptr;
    micAudioSource = nullptr;

    // Removing while libobs enumerates would change the list under its lock.
    std::vector<OBSSource> sources;
    const auto collect = [](void* data, obs_source_t* source) {
        static_cast<std::vector<OBSSource>*>(data)->emplace_back(source);
        return true;
    };
    obs_enum_sources(collect, &sources);
    obs_enum_scenes(collect, &sources);
    for (const OBSSource& source : sources)
        obs_source_remove(source);
    saveBlockCount--;
}

// ---- selection -----------------------------------------------------------------

void mainwindow::on_sources_itemSelectionChanged()
{
    const QSignalBlocker blocker(ui->sources);
    OBSScene scene = GetSingleScene();
    if (!scene)
        return;
    obs_scene_atomic_update(
        scene,
        [](void* data, obs_scene_t*) {
            auto* window = static_cast<mainwindow*>(data);
            window->pushingSelection = true;
            QListWidget* list = window->ui->sources;
            for (int i = 0; i < list->count(); ++i) {
                QListWidgetItem* row = list->item(i);
                if (OBSSceneItem item = window->GetSceneItemOfRow(row))
                    obs_sceneitem_select(item, row->isSelected());
            }
            window->pushingSelection = false;
        },
        this);
}

void mainwindow::SelectSceneItem(OBSScene scene, OBSSceneItem item, bool select)
{
    const QSignalBlocker blocker(ui->sources);
    if (scene != GetSingleScene() || pushingSelection)
        return;
    for (int i = 0; i < ui->sources->count(); ++i) {
        QListWidgetItem* row = ui->sources->item(i);
        if (GetSceneItemOfRow(row) == item) {
            row->setSelected(select);
            return;
        }
    }
}

// ---- rename in place -------------------------------------------------------------

void mainwindow::editSouceListItem()
{
    QListWidgetItem* row = GetTopSelectedSourceItem();
    if (!row)
        return;
    OBSSceneItem item = GetSceneItemOfRow(row);
    row->setText(sourceName(obs_sceneitem_get_source(item)));
    const Qt::ItemFlags flags = row->flags();
    row->setFlags(flags | Qt::ItemIsEditable);
    ui->sources->setItemWidget(row, nullptr);
    ui->sources->editItem(row);
    row->setFlags(flags);
}

void mainwindow::SourceNameEdited(QWidget* editor, QAbstractItemDelegate::EndEditHint)
{
    OBSSceneItem item = GetCurrentSceneItem();
    if (!item)
        return;
    if (auto* edit = qobject_cast<QLineEdit*>(editor))
        ApplySourceRename(ui->sources, obs_sceneitem_get_source(item), edit->text().trimmed().toStdString());
    if (QListWidgetItem* row = ui->sources->currentItem()) {
        row->setText(QString());
        attachVisibilityRow(ui->sources, row, item);
    }
}

// Empty names and names in use are undone without a word: libobs finds
// sources by name, so two of one name would be one too many.
void mainwindow::ApplySourceRename(QListWidget* list, obs_source_t* source, std::string newName)
{
    const char* previous = obs_source_get_name(source);
    if (previous && newName == previous)
        return;
    QListWidgetItem* row = list->currentItem();
    OBSSourceAutoRelease existing = newName.empty() ? nullptr : obs_get_source_by_name(newName.c_str());
    if (newName.empty() || existing) {
        if (row)
            row->setText(sourceName(source));
        return;
    }
    if (row)
        row->setText(QString::fromStdString(newName));
    obs_source_set_name(source, newName.c_str());
}

void mainwindow::RenameSources(QString newName, QString prevName)
{
    // A media file's volume control is kept under its source's name: it
    // follows the new one, so the desktop slider still reaches the source
    // and its removal still ends the control.
    const auto fader = mediaFaders.find(prevName.toStdString());
    if (fader != mediaFaders.end()) {
        obs_fader_t* moved = fader->second;
        mediaFaders.erase(fader);
        auto [taken, inserted] = mediaFaders.emplace(newName.toStdString(), moved);
        if (!inserted) {
            obs_fader_destroy(taken->second);
            taken->second = moved;
        }
    }
    if (saveBlockCount == 0)
        queueSceneSave();
}

// ---- up, down, delete, context menu ----------------------------------------------

void mainwindow::on_upSourceBtn_clicked()
{
    if (sourcePopShown)
        SetSourcePopVisible(false);
    if (OBSSceneItem item = GetCurrentSceneItem())
        obs_sceneitem_set_order(item, OBS_ORDER_MOVE_UP);
}

void mainwindow::on_downSourceBtn_clicked()
{
    if (sourcePopShown)
        SetSourcePopVisible(false);
    if (OBSSceneItem item = GetCurrentSceneItem())
        obs_sceneitem_set_order(item, OBS_ORDER_MOVE_DOWN);
}

void mainwindow::on_reduceSourceBtn_clicked()
{
    if (sourcePopShown)
        SetSourcePopVisible(false);
    QListWidgetItem* current = ui->sources->currentItem();
    if (ui->sources->count() == 0 || !current || !current->isSelected())
        return;
    OBSSceneItem item = GetCurrentSceneItem();
    if (!item)
        return;
    const QString name = sourceName(obs_sceneitem_get_source(item));
    alertdialog box(this);
    box.showMessage(QStringLiteral("确定要删除\"%1\"吗？").arg(name),
                    [this, item] {
                        if (obs_sceneitem_get_source(item))
                            RemoveSceneItem(item);
                    },
                    true);
}

QMenu* mainwindow::BuildSourceMenu(QPoint pos)
{
    if (!ui->sources->itemAt(pos))
        return nullptr;
    auto* menu = new QMenu(this);
    menu->setGeometry(0, 0, 120, 120);
    const struct {
        const char* text;
        const char* icon;
        void (mainwindow::*slot)();
    } entries[] = {
        {"上移", "上移1.png", &mainwindow::on_upSourceBtn_clicked},
        {"下移", "下移1.png", &mainwindow::on_downSourceBtn_clicked},
        {"编辑", "编辑1.png", &mainwindow::editSouceListItem},
        {"删除", "删除1.png", &mainwindow::on_reduceSourceBtn_clicked},
    };
    bool first = true;
    for (const auto& entry : entries) {
        if (!first)
            menu->addSeparator();
        first = false;
        // The menu owns its actions, so a menu freed after use takes them along.
        auto* action = new QAction(QIcon(QString::fromUtf8(kMenuIcons) + QString::fromUtf8(entry.icon)),
                                   QString::fromUtf8(entry.text), menu);
        connect(action, &QAction::triggered, this, entry.slot);
        menu->addAction(action);
    }
    return menu;
}

void mainwindow::on_sources_customContextMenuRequested(QPoint pos)
{
    if (QMenu* menu = BuildSourceMenu(pos))
        runMenu(menu, QCursor::pos());
}

// A menu is made for one showing: it goes once its choice has run (which
// may have closed the window, and the menu with it).
void mainwindow::runMenu(QMenu* menu, QPoint at)
{
    QPointer<QMenu> shown(menu);
    shown->exec(at);
    if (shown)
        shown->deleteLater();
}

// ---- libobs callbacks: any thread; slots by name ----------------------------------

void mainwindow::onSceneItemAdd(void* data, calldata_t* params)
{
    OBSSceneItem item = static_cast<obs_sceneitem_t*>(calldata_ptr(params, "item"));
    QMetaObject::invokeMethod(static_cast<mainwindow*>(data), "AddSceneItem", Q_ARG(OBSSceneItem, item));
}

void mainwindow::onSceneItemRemove(void* data, calldata_t* params)
{
    OBSSceneItem item = static_cast<obs_sceneitem_t*>(calldata_ptr(params, "item"));
    QMetaObject::invokeMethod(static_cast<mainwindow*>(data), "RemoveSceneItem", Q_ARG(OBSSceneItem, item));
}

void mainwindow::onSceneReorder(void* data, calldata_t* params)
{
    OBSScene scene = static_cast<obs_scene_t*>(calldata_ptr(params, "scene"));
    QMetaObject::invokeMethod(static_cast<mainwindow*>(data), "ReorderSources", Q_ARG(OBSScene, scene));
}

namespace {

void invokeSelect(void* data, calldata_t* params, bool select)
{
    OBSScene scene = static_cast<obs_scene_t*>(calldata_ptr(params, "scene"));
    OBSSceneItem item = static_cast<obs_sceneitem_t*>(calldata_ptr(params, "item"));
    QMetaObject::invokeMethod(static_cast<mainwindow*>(data), "SelectSceneItem", Q_ARG(OBSScene, scene),
                              Q_ARG(OBSSceneItem, item), Q_ARG(bool, select));
}

} // namespace

void mainwindow::onSceneItemSelect(void* data, calldata_t* params)
{
    invokeSelect(data, params, true);
}

void mainwindow::onSceneItemDeselect(void* data, calldata_t* params)
{
    invokeSelect(data, params, false);
}

void mainwindow::onSourceActivate(void* data, calldata_t* params)
{
    obs_source_t* source = static_cast<obs_source_t*>(calldata_ptr(params, "source"));
    if (!source || !(obs_source_get_output_flags(source) & OBS_SOURCE_AUDIO))
        return;
    QMetaObject::invokeMethod(static_cast<mainwindow*>(data), "ActivateAudioSource", Q_ARG(OBSSource, OBSSource(source)));
}

// An audio source going quiet and a scene going away need nothing of the
// window: the faders follow their sources, and the one scene is replaced only
// through AddScene.
void mainwindow::onSourceDeactivate(void*, calldata_t*) {}
void mainwindow::onSourceRemove(void*, calldata_t*) {}

void mainwindow::onSourceRename(void* data, calldata_t* params)
{
    const char* newName = calldata_string(params, "new_name");
    const char* prevName = calldata_string(params, "prev_name");
    QMetaObject::invokeMethod(static_cast<mainwindow*>(data), "RenameSources",
                              Q_ARG(QString, QString::fromUtf8(newName ? newName : "")),
                              Q_ARG(QString, QString::fromUtf8(prevName ? prevName : "")));
}

// Runs on the load's thread while the GUI thread only paints: the scenes
// wait there for the window, in the order libobs made them.
void mainwindow::onSourceLoaded(void* data, obs_source_t* source)
{
    if (obs_scene_from_source(source))
        static_cast<mainwindow*>(data)->loadedScenes.emplace_back(source);
}
