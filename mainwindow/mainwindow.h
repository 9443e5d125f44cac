#pragma once

#include "AccountInfo.h"
#include "LiveQTDisplay.h"

#include <QAbstractItemDelegate>
#include <QByteArray>
#include <QImage>
#include <QMainWindow>
#include <QPointer>

#include <obs.hpp>
#include <util/util.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Ui {
class mainwindow;
}

struct BasicOutputHandler;
class BulletScreen;
class LiveArgs;
class OBSBasicStatusBar;
class QDialog;
class QListWidgetItem;
class QSlider;
class RoomChannelsDialog;

// The room of the current broadcast; empty while not live.
extern std::string currentRoomId;

// The program's one main window: a frameless window with the preview, the
// source list, the audio buttons, the go-live button and the overlay switch,
// holding the engine's state on the program side.
class mainwindow : public QMainWindow {
    Q_OBJECT

public:
    explicit mainwindow(QWidget* parent = nullptr);
    ~mainwindow() override;

    // Engine set-up and teardown; InitEngine throws a text when it fails.
    void InitEngine();
    void Shutdown();

    // Profile configuration (basic.ini of the current profile).
    bool OpenProfileConfig();
    bool SetProfileDefaults();
    config_t* GetProfileConfig() const { return profileConfig; }
    obs_service_t* GetStreamService() const { return streamService; }
    int BuildProfilePath(char* buffer, int size, const char* file) const;
    void ReadFrameRate(uint32_t& numerator, uint32_t& denominator) const;
    void CommonFrameRate(uint32_t& numerator, uint32_t& denominator) const;
    void FollowPrimaryScreenSize();

    void hideVolumeSliders();
    void SetSourcePopVisible(bool visible);

    Ui::mainwindow* ui;
    QSlider* desktopVolumeSlider = nullptr;
    QSlider* micVolumeSlider = nullptr;
    QPointer<QDialog> propertiesDialog;
    QPointer<RoomChannelsDialog> roomChooser;
    bool sourcePopShown = false;
    bool maximized = false;
    int desktopVolumeBeforeMute = 0;
    int micVolumeBeforeMute = 0;
    int chatReconnectCount = 0;
    ConfigFile profileConfig;
    bool pushingSelection = false;
    int previewLeft = 0;
    int previewTop = 0;
    int previewWidth = 0;
    int previewHeight = 0;
    float previewZoom = 0;
    OBSService streamService;
    std::vector<std::shared_ptr<OBSSignal>> signalHandlers;
    // Created by the engine set-up; owned here.
    std::shared_ptr<BasicOutputHandler> outputHandler;
    OBSWeakSource currentScene;
    OBSWeakSource desktopAudioSource;
    OBSWeakSource micAudioSource;
    obs_fader_t* desktopFader = nullptr;
    obs_fader_t* micFader = nullptr;
    std::map<std::string, obs_fader_t*> mediaFaders;
    gs_vertbuffer_t* unitBox = nullptr;
    gs_vertbuffer_t* leftEdge = nullptr;
    gs_vertbuffer_t* topEdge = nullptr;
    gs_vertbuffer_t* rightEdge = nullptr;
    gs_vertbuffer_t* bottomEdge = nullptr;
    gs_vertbuffer_t* unitCircle = nullptr;
    bool editPropertiesMode = false;
    bool sceneDuplicationMode = true;
    bool swapScenesMode = true;
    int saveBlockCount = 1;
    bool previewEnabled = true;
    bool projectDirty = false;
    QListWidgetItem* sceneItem = nullptr;
    AccountInfo guestAccount;
    BulletScreen* bulletScreen = nullptr;
    OBSBasicStatusBar* statusBar = nullptr;
    LiveArgs* liveArgs = nullptr;

signals:
    void quit();
    void showLoginWindow();
    void RenameSourceItem();

public slots:
    void StartStreaming();
    void StopStreaming();
    void StreamDelayStarting(int sec);
    void StreamDelayStopping(int sec);
    void StreamingStart();
    void StreamingStop(int errorcode);
    void StreamingReconnect();

    void on_sources_itemSelectionChanged();

    void on_closeBtn_clicked();
    void on_maxBtn_clicked();
    void on_miniBtn_clicked();
    void on_myRoomLink_clicked();
    void on_settingBtn_clicked();

    void on_startLiveBtn_clicked();

    void on_screenCaptureBtn_clicked();
    void on_windowCaptureBtn_clicked();
    void on_selectGameBtn_clicked();
    void on_videoCaptureBtn_clicked();
    void on_movieCaptureBtn_clicked();
    void on_textCaptureBtn_clicked();
    void on_pictureCaptureBtn_clicked();
    void on_screenCaptureBtnPop_clicked();
    void on_windowCaptureBtnPop_clicked();
    void on_selectGameBtnPop_clicked();
    void on_videoCaptureBtnPop_clicked();
    void on_pictureCaptureBtnPop_clicked();
    void on_textCaptureBtnPop_clicked();
    void on_movieCaptureBtnPop_clicked();

    void on_addSourceBtn_clicked();

    void on_reduceSourceBtn_clicked();
    void on_upSourceBtn_clicked();
    void on_downSourceBtn_clicked();
    void on_sources_customContextMenuRequested(QPoint pos);
    void on_sources_itemDoubleClicked(QListWidgetItem* witem);

    void on_audioBtn_clicked();
    void on_mikeBtn_clicked();

    void on_leftTopButton_clicked();
    void onToggleSwitchToggled(bool checked);
    void onPrimaryScreenChanged();

    void audioVolSliderChanged(int vol);
    void mikeVolSliderChanged(int vol);
    void showAudioVolumeSlider();
    void hideAudioVolumeSlider();
    void showMikeVolumeSlider();
    void hideMikeVolumeSlider();

    void updateActionTriggered();
    void logoutActionTriggered();
    void checkUpdateFinished(int code, QByteArray byteArray, QString url);
    void receiveShow();

    void editSouceListItem();

    void SaveProjectDeferred();
    void SaveProject();
    void SaveProjectNow();

    void ShowToolStatusBar();
    void HideToolStatusBar();
    void ShowLiveArgs();
    void HideLiveArgs();

    void AddScene(OBSSource source);
    void AddSceneItem(OBSSceneItem item);
    void RemoveSceneItem(OBSSceneItem item);
    void SourceNameEdited(QWidget* editor, QAbstractItemDelegate::EndEditHint endHint);
    void RenameSources(QString newName, QString prevName);
    void ReorderSources(OBSScene scene);
    void SelectSceneItem(OBSScene scene, OBSSceneItem item, bool select);

    void ActivateAudioSource(OBSSource source);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void placeWindow();
    void followScreenChanges();
    void rearrangePreviewPage();
    void createVolumeSliders();
    void registerMetaTypes();
    void onDisplayResized();
    static void fetchAvatar(QPointer<mainwindow> window);
    static void onAvatarData(QPointer<mainwindow> window, const QByteArray& data);
    void showAvatar(const QImage& picture);
    void exitConfirmed();
    void logoutWhileLive();
    void logoutNow();
    bool streamActive() const;
    void disconnectChatServer();
    void ClearScene();

    bool shutdownDone = false;
};
