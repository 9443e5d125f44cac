// The source list and the one scene stay in step whichever side changes and
// from whichever thread: add, reorder, rename, hide, select and remove.

#include "EngineWindowFixture.h"
#include "SceneTestSupport.h"
#include "TestSupport.h"

#include <QLineEdit>
#include <QMenu>
#include <QStackedWidget>
#include <QTest>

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
