#pragma once

// The widgets shown on the rows of the main window's source list: an eye that
// shows and switches the scene item's visibility, and the source's name. A
// row follows its item through libobs signals, so changes made elsewhere (the
// preview, a dialog) reach it.

#include <QCheckBox>
#include <QPixmap>
#include <QStyledItemDelegate>
#include <QWidget>

#include <obs.hpp>


class QLabel;
class QListWidget;
class QListWidgetItem;

class VisibilityCheckBox : public QCheckBox {
    Q_OBJECT

public:
    VisibilityCheckBox();

    QPixmap shownMask;
    QPixmap hiddenMask;

protected:
    void paintEvent(QPaintEvent* event) override;
};

class VisibilityItemWidget : public QWidget {
    Q_OBJECT

public:
    explicit VisibilityItemWidget(OBSSceneItem item);
    ~VisibilityItemWidget() override;

    void SetRowColors(const QColor& color, bool active, bool selected);
    void SourceEnabled(bool enabled);

    OBSSceneItem sceneItem;
    OBSSource itemSource;
    QLabel* nameLabel = nullptr;
    VisibilityCheckBox* eyeToggle = nullptr;
    OBSSignal renameConnection;
    bool lastActive = false;
    bool lastSelected = false;

private slots:
    void VisibilityClicked(bool visible);
    void SourceRenamed(QString name);

private:
    // libobs callback; it runs on whatever thread emits.
    static void onSourceRename(void* data, calldata_t* params);
};

class VisibilityItemDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    explicit VisibilityItemDelegate(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// Builds the row widget of item and installs it on row; the list owns it.
void attachVisibilityRow(QListWidget* list, QListWidgetItem* row, OBSSceneItem item);
