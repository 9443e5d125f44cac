#pragma once

#include <QDialog>
#include <QString>
#include <QStyledItemDelegate>

#include <optional>

namespace Ui {
class SettingDialog;
}

class mainwindow;
class QButtonGroup;

// Paints the settings dialog's page list: the selected or hovered row in the
// accent colour with its caption centred.
class ItemDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// The settings dialog: video, sound, live display and chat overlay pages.
// It remembers which controls the user changed and on confirm writes back
// and re-applies only those.
class SettingDialog : public QDialog {
    Q_OBJECT

public:
    explicit SettingDialog(QWidget* parent);
    ~SettingDialog() override;

private slots:
    void on_quitButton_clicked();
    void on_confirmButton_clicked();
    void on_resetSetButton_clicked();
    void videoChangedResolution();
    void videoChanged();
    void outputsChanged();
    void audioChanged();
    void liveChanged();
    void on_colorButton_clicked();
    void bulletChangedTransparency();
    void bulletFontSizeChanged();
    void bulletLocationChanged(int id, bool checked);

private:
    void loadVideoPage();
    void loadAudioPage();
    void loadLivePage();
    void loadBulletPage();
    void saveVideo();
    void saveAudio();
    void saveLive();
    void saveBullet();
    void markChanged(bool& pageFlag);
    void setSwatch(const QColor& color);
    // The swatch's own style sheet of the form.
    std::optional<QString> swatchSheet;

    mainwindow* mainWindow;
    Ui::SettingDialog* ui;
    QButtonGroup* locationButtons = nullptr;
    bool loading = true;
    bool videoDirty = false;
    bool audioDirty = false;
    bool liveDirty = false;
    bool bulletDirty = false;
    bool fontColorDirty = false;
    bool fontSizeDirty = false;
    bool locationDirty = false;
};
