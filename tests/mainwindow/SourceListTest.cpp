// The source list and the one scene stay in step whichever side changes and
// from whichever thread: add, reorder, rename, hide, select and remove.

#include "EngineWindowFixture.h"
#include "SceneTestSupport.h"
#include "TestSupport.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMenu>
#include <QStackedWidget>
#include <QTest>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

using namespace quorvel::test;
using Names = std::vector<std::string>;

namespace {

// Runs work on a thread of its own, as libobs's own threads change scenes.
void onOtherThread(const std::function<void()>& work)
{
    std::thread(work).join();
}

bool listMatchesScene(mainwindow* window, const Names& expected)
{
    return gui::waitFor([&] { return rowNames(window) == expected && sceneNames(window->GetSingleScene()) == expected; });
}

VisibilityItemWidget* rowWidget(mainwindow* window, int row)
{
    QListWidget* list = window->ui->sources;
    return qobject_cast<VisibilityItemWidget*>(list->itemWidget(list->item(row)));
}

void selectRow(mainwindow* window, int row)
{
    window->ui->sources->setCurrentRow(row, QItemSelectionModel::ClearAndSelect);
}

// Renames the selected row in place, as a double-click-free edit does.
void renameSelectedRow(mainwindow* window, const QString& text)
{
    window->editSouceListItem();
    // Editors closed before wait for their deferred deletion, hidden.
    QLineEdit* editor = nullptr;
    for (QLineEdit* candidate : window->ui->sources->viewport()->findChildren<QLineEdit*>()) {
        if (candidate->isVisible())
            editor = candidate;
    }
    ASSERT_NE(editor, nullptr);
    editor->setText(text);
    QTest::keyClick(editor, Qt::Key_Return);
    ASSERT_TRUE(gui::waitFor([&] { return rowWidget(window, window->ui->sources->currentRow()) != nullptr; }));
}

// The visibility the scene file holds for the item of that source name.
std::optional<bool> savedVisibility(const char* name)
{
    const QByteArray text = QByteArray::fromStdString(readFile(sceneFilePath()));
    for (const QJsonValue source : QJsonDocument::fromJson(text).object().value(QStringLiteral("sources")).toArray()) {
        for (const QJsonValue item : source.toObject().value(QStringLiteral("settings")).toObject().value(
                 QStringLiteral("items")).toArray()) {
            if (item.toObject().value(QStringLiteral("name")).toString() == QString::fromUtf8(name))
                return item.toObject().value(QStringLiteral("visible")).toBool();
        }
    }
    return std::nullopt;
}

// Two receivers of a scene signal, one connected before a row and one after,
// so one runs before the row's receiver and one after it, whichever order
// libobs calls them in. The first to run holds the emitting thread until
// released, as a slow receiver does; the second marks the end of the call.
struct SignalHold {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;
    std::atomic<int> calls{0};
    std::atomic<bool> ended{false};
    struct Side {
        SignalHold* hold;
    } before{this}, after{this};

    static void receive(void* data, calldata_t*)
    {
        SignalHold* self = static_cast<Side*>(data)->hold;
        if (++self->calls > 1) {
            self->ended = true;
            return;
        }
        std::unique_lock lock(self->mutex);
        self->entered = true;
        self->changed.notify_all();
        self->changed.wait(lock, [self] { return self->released; });
    }

    void release()
    {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
};

} // namespace

TEST(SourceListTest, ListFollowsTheSceneThroughEveryChange)
{
    mainwindow* window = openMainWindowWithEngine();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(window->GetSingleScene());
    EXPECT_EQ(window->ui->stackedWidget->currentIndex(), 0) << "an empty scene shows the add-source page";

    // Added on the GUI thread, and one from another thread: newest on top,
    // selected alone, in the list and in the scene.
    for (const char* name : {"A", "B", "<b>C</b>"})
        addSource(window, "image_source", name);
    onOtherThread([&] { addSource(window, "image_source", "D"); });
    ASSERT_TRUE(listMatchesScene(window, {"D", "<b>C</b>", "B", "A"}));
    EXPECT_EQ(window->ui->stackedWidget->currentIndex(), 1);
    EXPECT_TRUE(window->ui->preview->isVisible());
    EXPECT_EQ(rowWidget(window, 1)->nameLabel->textFormat(), Qt::PlainText) << "names are never markup";
    gui::screenshot("source-list");
    EXPECT_TRUE(obs_sceneitem_selected(findItem(window, "D")));
    EXPECT_FALSE(obs_sceneitem_selected(findItem(window, "A")));

    // Up and down move the current row with its item, which stays current.
    selectRow(window, 3);
    gui::click(QStringLiteral("upSourceBtn"));
    ASSERT_TRUE(listMatchesScene(window, {"D", "<b>C</b>", "A", "B"}));
    EXPECT_EQ(window->ui->sources->currentRow(), 2);
    gui::click(QStringLiteral("downSourceBtn"));
    ASSERT_TRUE(listMatchesScene(window, {"D", "<b>C</b>", "B", "A"}));
    EXPECT_EQ(window->ui->sources->currentRow(), 3);
    onOtherThread([&] { obs_sceneitem_set_order(findItem(window, "D"), OBS_ORDER_MOVE_BOTTOM); });
    ASSERT_TRUE(listMatchesScene(window, {"<b>C</b>", "B", "A", "D"}));

    // Rename in place: trimmed, and the row follows the source's new name.
    selectRow(window, 0);
    renameSelectedRow(window, QStringLiteral("  Camera  "));
    ASSERT_TRUE(listMatchesScene(window, {"Camera", "B", "A", "D"}));

    // The eye hides the item; a change made elsewhere reaches the eye.
    gui::click(rowWidget(window, 1)->eyeToggle);
    EXPECT_FALSE(obs_sceneitem_visible(findItem(window, "B")));
    onOtherThread([&] { obs_sceneitem_set_visible(findItem(window, "B"), true); });
    EXPECT_TRUE(gui::waitFor([&] { return rowWidget(window, 1)->eyeToggle->isChecked(); }));

    // Selected in the preview (the scene): the row follows.
    obs_sceneitem_select(findItem(window, "A"), true);
    EXPECT_TRUE(window->ui->sources->item(2)->isSelected());

    // Delete asks first, naming the source, and takes it out of libobs.
    selectRow(window, 3);
    MessageCatcher confirm;
    gui::click(QStringLiteral("reduceSourceBtn"));
    ASSERT_TRUE(confirm.waitShown());
    EXPECT_EQ(*confirm.text, QStringLiteral("确定要删除\"D\"吗？"));
    ASSERT_TRUE(listMatchesScene(window, {"Camera", "B", "A"}));
    OBSSourceAutoRelease deleted = obs_get_source_by_name("D");
    EXPECT_TRUE(!deleted || obs_source_removed(deleted)) << "deleting takes the source out of libobs";

    // Removed by another thread, then the rest: the empty page comes back.
    onOtherThread([&] { obs_sceneitem_remove(findItem(window, "B")); });
    ASSERT_TRUE(listMatchesScene(window, {"Camera", "A"}));
    for (const char* name : {"Camera", "A"})
        obs_sceneitem_remove(findItem(window, name));
    ASSERT_TRUE(listMatchesScene(window, {}));
    EXPECT_EQ(window->ui->stackedWidget->currentIndex(), 0);
    EXPECT_FALSE(window->ui->preview->isVisible());
}

TEST(SourceListTest, RenameToATakenOrBlankNameKeepsTheOldName)
{
    mainwindow* window = openMainWindowWithEngine();
    ASSERT_NE(window, nullptr);
    addSource(window, "image_source", "Other");
    OBSSourceAutoRelease loose = obs_source_create("image_source", "Not in the scene", nullptr, nullptr);
    addSource(window, "image_source", "Mine");
    ASSERT_TRUE(listMatchesScene(window, {"Mine", "Other"}));

    const QString refused[] = {QStringLiteral("Other"), QStringLiteral("Not in the scene"), QStringLiteral("   "),
                               QString()};
    for (const QString& name : refused) {
        selectRow(window, 0);
        renameSelectedRow(window, name);
        EXPECT_TRUE(listMatchesScene(window, {"Mine", "Other"})) << name.toStdString();
    }
}

TEST(SourceListTest, ContextMenuOnlyOverARow)
{
    mainwindow* window = openMainWindowWithEngine();
    ASSERT_NE(window, nullptr);
    addSource(window, "image_source", "Only");
    ASSERT_TRUE(listMatchesScene(window, {"Only"}));

    QListWidget* list = window->ui->sources;
    EXPECT_EQ(window->BuildSourceMenu(QPoint(5, list->viewport()->height() - 5)), nullptr) << "below the rows";
    QMenu* menu = window->BuildSourceMenu(list->visualItemRect(list->item(0)).center());
    ASSERT_NE(menu, nullptr);
    QStringList texts;
    for (QAction* action : menu->actions()) {
        if (!action->isSeparator())
            texts << action->text();
    }
    EXPECT_EQ(texts, (QStringList{"上移", "下移", "编辑", "删除"}));
    delete menu;
}

TEST(SourceListTest, ShowingOrHidingAnItemIsSaved)
{
    mainwindow* window = openMainWindowWithEngine();
    ASSERT_NE(window, nullptr);
    addSource(window, "image_source", "Eye");
    ASSERT_TRUE(listMatchesScene(window, {"Eye"}));
    ASSERT_TRUE(gui::waitFor([] { return savedVisibility("Eye") == std::optional<bool>(true); }));

    const struct {
        const char* how;
        std::function<void()> change;
        bool visible;
    } changes[] = {
        {"the eye", [&] { gui::click(rowWidget(window, 0)->eyeToggle); }, false},
        {"another thread", [&] { onOtherThread([&] { obs_sceneitem_set_visible(findItem(window, "Eye"), true); }); },
         true},
        {"the eye again", [&] { gui::click(rowWidget(window, 0)->eyeToggle); }, false},
    };
    for (const auto& given : changes) {
        given.change();
        EXPECT_EQ(obs_sceneitem_visible(findItem(window, "Eye")), given.visible) << given.how;
        EXPECT_TRUE(gui::waitFor([&] { return savedVisibility("Eye") == std::optional<bool>(given.visible); }))
            << given.how << " left the scene file at " << readFile(sceneFilePath());
    }
}

// A visibility change that another thread's signal is still carrying holds
// up nothing on the GUI thread: the row may go meanwhile, and the change,
// handed over afterwards, finds no row to reach.
TEST(SourceListTest, ARowGoesWithoutWaitingForASceneSignalHeldElsewhere)
{
    mainwindow* window = openMainWindowWithEngine();
    ASSERT_NE(window, nullptr);
    signal_handler_t* sceneSignals = obs_source_get_signal_handler(obs_scene_get_source(window->GetSingleScene()));

    SignalHold hold;
    signal_handler_connect(sceneSignals, "item_visible", SignalHold::receive, &hold.before);
    OBSSceneItem item = addSource(window, "image_source", "Held");
    ASSERT_TRUE(listMatchesScene(window, {"Held"}));
    VisibilityItemWidget* row = rowWidget(window, 0);
    ASSERT_NE(row, nullptr);
    signal_handler_connect(sceneSignals, "item_visible", SignalHold::receive, &hold.after);

    std::thread hider([&] { obs_sceneitem_set_visible(item, false); });
    {
        std::unique_lock lock(hold.mutex);
        ASSERT_TRUE(hold.changed.wait_for(lock, std::chrono::seconds(10), [&] { return hold.entered; }));
    }
    // The held call is let go as soon as the row is gone, or when the row
    // still waits for it after a while.
    std::mutex deleteMutex;
    std::condition_variable deleteDone;
    bool deleted = false;
    std::thread releaser([&] {
        std::unique_lock lock(deleteMutex);
        deleteDone.wait_for(lock, std::chrono::seconds(10), [&] { return deleted; });
        hold.release();
    });
    // As the window takes a row out: the widget, then the list's row.
    delete row;
    const bool callStillHeld = !hold.ended.load();
    delete window->ui->sources->item(0);
    {
        std::lock_guard lock(deleteMutex);
        deleted = true;
    }
    deleteDone.notify_all();
    releaser.join();
    hider.join();
    signal_handler_disconnect(sceneSignals, "item_visible", SignalHold::receive, &hold.before);
    signal_handler_disconnect(sceneSignals, "item_visible", SignalHold::receive, &hold.after);
    EXPECT_TRUE(callStillHeld) << "the row waited for a scene signal held on another thread";

    // The change arrives with no row for it; the item still goes as usual.
    QApplication::processEvents();
    EXPECT_FALSE(obs_sceneitem_visible(item));
    obs_sceneitem_remove(item);
    EXPECT_TRUE(listMatchesScene(window, {}));
}

// Any new order the scene takes, from whichever side, the rows take too, and
// rows that keep their place among the others keep their row widgets.
TEST(SourceListTest, RowsFollowAnyNewOrderMovingOnlyRowsOutOfPlace)
{
    mainwindow* window = openMainWindowWithEngine();
    ASSERT_NE(window, nullptr);
    for (const char* name : {"A", "B", "C", "D", "E", "F"})
        addSource(window, "image_source", name);
    ASSERT_TRUE(listMatchesScene(window, {"F", "E", "D", "C", "B", "A"}));

    const struct {
        Names order; // topmost first
        int rowsMoved;
    } orders[] = {
        {{"A", "B", "C", "D", "E", "F"}, 5}, // reversed
        {{"B", "C", "D", "E", "F", "A"}, 1}, // the top one to the bottom
        {{"C", "D", "E", "F", "A", "B"}, 1}, // and the next one
        {{"A", "B", "C", "D", "E", "F"}, 2}, // two back to the top
        {{"B", "A", "D", "C", "F", "E"}, 3}, // pairs swapped
        {{"B", "A", "D", "C", "F", "E"}, 0}, // unchanged
    };
    for (const auto& given : orders) {
        // A widget made anew may take a freed one's address: marks tell them apart.
        for (int row = 0; row < window->ui->sources->count(); ++row)
            rowWidget(window, row)->setProperty("before", true);
        // libobs takes the order bottom first.
        std::vector<obs_sceneitem_t*> bottomUp;
        std::vector<OBSSceneItem> held;
        for (auto name = given.order.rbegin(); name != given.order.rend(); ++name) {
            held.push_back(findItem(window, name->c_str()));
            bottomUp.push_back(held.back());
        }
        onOtherThread([&] { obs_scene_reorder_items(window->GetSingleScene(), bottomUp.data(), bottomUp.size()); });
        ASSERT_TRUE(listMatchesScene(window, given.order)) << ::testing::PrintToString(given.order);
        int moved = 0;
        for (int row = 0; row < window->ui->sources->count(); ++row)
            moved += !rowWidget(window, row)->property("before").toBool();
        EXPECT_EQ(moved, given.rowsMoved) << ::testing::PrintToString(given.order);
    }
}

// A row paints nothing of its own: the list's background and the selection
// show through it, around its eye and its name, whether the item is shown or
// hidden and whether the window is active or not.
TEST(SourceListTest, RowsLetTheListShowThroughInEveryState)
{
    mainwindow* window = openMainWindowWithEngine();
    ASSERT_NE(window, nullptr);
    for (const char* name : {"A", "B", "C"})
        addSource(window, "image_source", name);
    ASSERT_TRUE(listMatchesScene(window, {"C", "B", "A"}));
    obs_sceneitem_set_visible(findItem(window, "B"), false);
    selectRow(window, 1);
    window->show();
    QListWidget* list = window->ui->sources;
    ASSERT_TRUE(gui::waitFor([&] { return list->isVisible() && rowWidget(window, 2)->isVisible(); }));

    // Of each row, the colours at the eye's corner and past the end of the
    // name, where neither draws anything.
    const auto rowEnds = [&] {
        const QImage image = list->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        std::vector<QRgb> colors;
        for (int row = 0; row < list->count(); ++row) {
            const VisibilityItemWidget* widget = rowWidget(window, row);
            const QLabel* name = widget->nameLabel;
            for (const auto& [part, at] : {std::pair<const QWidget*, QPoint>{widget->eyeToggle, QPoint(0, 0)},
                                          {name, QPoint(name->width() - 3, name->height() / 2)}})
                colors.push_back(image.pixel(part->mapTo(list->viewport(), at)));
        }
        return colors;
    };
    const auto setRowsVisible = [&](bool visible) {
        for (int row = 0; row < list->count(); ++row)
            rowWidget(window, row)->setVisible(visible);
    };
    for (const bool active : {true, false}) {
        QApplication::setActiveWindow(active ? window : nullptr);
        QApplication::processEvents();
        const std::vector<QRgb> withRows = rowEnds();
        setRowsVisible(false);
        const std::vector<QRgb> bare = rowEnds();
        setRowsVisible(true);
        EXPECT_EQ(withRows, bare) << (active ? "active" : "inactive");
        EXPECT_NE(bare[3], bare[1]) << "the selected row stands out";
    }
}

// Every row's eye draws its picture: open for a shown item, shut for a
// hidden one.
TEST(SourceListTest, EachEyeShowsWhetherItsItemIsShown)
{
    mainwindow* window = openMainWindowWithEngine();
    ASSERT_NE(window, nullptr);
    for (const char* name : {"A", "B", "C"})
        addSource(window, "image_source", name);
    obs_sceneitem_set_visible(findItem(window, "B"), false);
    ASSERT_TRUE(listMatchesScene(window, {"C", "B", "A"}));
    ASSERT_TRUE(gui::waitFor([&] { return !rowWidget(window, 1)->eyeToggle->isChecked(); }));

    const auto eye = [&](int row) { return rowWidget(window, row)->eyeToggle->grab().toImage(); };
    const auto colours = [](const QImage& image) {
        std::set<QRgb> seen;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                seen.insert(image.pixel(x, y));
        return seen.size();
    };
    const QImage shown = eye(0);
    EXPECT_GT(colours(shown), 1u) << "a shown item's eye";
    EXPECT_GT(colours(eye(1)), 1u) << "a hidden item's eye";
    EXPECT_NE(eye(1), shown);
    EXPECT_EQ(eye(2), shown) << "every shown item's eye is the same";
}
