#pragma once

#include "AccountInfo.h"
#include "Broadcast.h"
#include "EngineHost.h"
#include "LiveQTDisplay.h"
#include "PreviewDisplay.h"
#include "SignalContainer.h"

#include <QAbstractItemDelegate>
#include <QByteArray>
#include <QElapsedTimer>
#include <QImage>
#include <QMainWindow>
#include <QPointer>

#include <obs.hpp>
#include <util/util.hpp>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Ui {
class mainwindow;
}

struct BasicOutputHandler;
struct ChatLink;
class BulletScreen;
class LiveArgs;
class OBSBasicStatusBar;
class QDialog;
class QListWidget;
class QListWidgetItem;
class QMenu;
class QSlider;
class RoomChannelsDialog;
namespace google::protobuf {
class Message;
}

// The program's one main window: a frameless window with the preview, the
// source list, the audio buttons, the go-live button and the overlay switch,
// holding the engine's state on the program side.
class mainwindow : public QMainWindow, public EngineHost {
    Q_OBJECT

public:
    explicit mainwindow(QWidget* parent = nullptr);
    ~mainwindow() override;

    // Engine set-up and teardown; InitEngine throws a text when it fails.
    void InitEngine();
    void Shutdown();
    // Closes without asking, for a termination signal; a failed last save
    // is then logged, not shown, here and in the teardown.
    void closeUnattended();
    bool ResetEngineAudio();
    int ResetEngineVideo();
    // False when the profile's output settings could not be built and the
    // handler in use stays.
    bool ResetOutputHandler();
    void SetChannelAudioDevice(const char* sourceId, const char* deviceId, const char* deviceName, int channel);
    void ConnectGlobalSignals();
    void LoadSceneCollection(const char* path);

    // The stream service, kept in the profile's service.json.
    bool SetUpStreamService();
    bool LoadStreamService();
    void SaveStreamService();
    void UsePushUrl(const std::string& url);

    // Preview rendering: the canvas fitted into the preview widget.
    void CreatePreviewShapes();
    void FitPreview(int baseCX, int baseCY);
    static void RenderPreview(void* data, uint32_t cx, uint32_t cy);
    void UpdatePreviewShown();

    // Profile configuration (basic.ini of the current profile).
    bool OpenProfileConfig();
    bool SetProfileDefaults();
    config_t* GetProfileConfig() const override { return profileConfig; }
    // Writes basic.ini; a failure is logged and the host told once.
    bool SaveProfileConfig();
    obs_service_t* GetStreamService() const override;
    int BuildProfilePath(char* buffer, int size, const char* file) const override;
    QObject* streamingSlots() override { return this; }
    LiveArgs* liveArgsStrip() const override { return liveArgs; }
    void ReadFrameRate(uint32_t& numerator, uint32_t& denominator) const;
    void FollowPrimaryScreenSize();
    // From the go-live request until the stream output has ended (asked for,
    // connecting, live, retrying, stopping): the canvas and the output
    // settings stay as the push has them.
    bool outputInUse() const;

    void hideVolumeSliders();
    void SetSourcePopVisible(bool visible);

    // The property dialogs (mainwindow-dialogs.cpp).
    void OpenPropertiesDialog(obs_source_t* source, const char* typeId, const QString& caption, bool editing);
    void openSourceEditor(obs_source_t* source, const char* typeId, bool editing);
    void addSourceOfType(const char* typeId);

    // The one scene and the source list that mirrors it.
    OBSScene GetSingleScene();
    QListWidgetItem* GetTopSelectedSourceItem();
    OBSSceneItem GetSceneItemOfRow(QListWidgetItem* row);
    OBSSceneItem GetCurrentSceneItem();
    void InsertSceneItem(OBSSceneItem item);
    void FillSourceRows(obs_scene_t* scene);
    void UpdateSources(OBSScene scene);
    bool rowsMirror(obs_scene_t* scene);
    void ShowScene(OBSSource scene);
    void ApplySourceRename(QListWidget* list, obs_source_t* source, std::string newName);
    QMenu* BuildSourceMenu(QPoint pos);
    static void runMenu(QMenu* menu, QPoint at);

    // The scene-collection file.
    void SaveSceneCollection(const char* path);
    void CreateDefaultScene(bool firstStart);
    void CreateFirstRunSources();

    void setAudioButtonIcon(int vol);

    Ui::mainwindow* ui;
    QSlider* desktopVolumeSlider = nullptr;
    QSlider* micVolumeSlider = nullptr;
    QPointer<QDialog> propertiesDialog;
    QPointer<RoomChannelsDialog> roomChooser;
    bool sourcePopShown = false;
    bool maximized = false;
    // Where the max button found the window, for its restore where no
    // window manager keeps it.
    QRect geometryBeforeMaximise;
    int desktopVolumeBeforeMute = 0;
    int micVolumeBeforeMute = 0;
    // The host's broadcast and the room's chat session; every event that
    // starts, changes or ends either goes through it (GUI thread only).
    Broadcast broadcast;
    ConfigFile profileConfig;
    bool pushingSelection = false;
    int previewLeft = 0;
    int previewTop = 0;
    int previewWidth = 0;
    int previewHeight = 0;
    float previewZoom = 0;
    // Made on demand by the const accessor, hence mutable.
    mutable OBSService streamService;
    std::vector<std::shared_ptr<OBSSignal>> signalHandlers;
    // Created by the engine set-up; owned here.
    std::shared_ptr<BasicOutputHandler> outputHandler;
    OBSWeakSource currentScene;
    OBSWeakSource desktopAudioSource;
    OBSWeakSource micAudioSource;
    obs_fader_t* desktopFader = nullptr;
    obs_fader_t* micFader = nullptr;
    std::map<std::string, obs_fader_t*> mediaFaders;
    // The preview's vertex buffers, built with the engine and handed as they
    // are to the selection drawing.
    PreviewShapes previewShapes;
    bool editPropertiesMode = false;
    bool sceneDuplicationMode = true;
    bool swapScenesMode = true;
    int saveBlockCount = 1;
    // The scenes a load made, collected on the thread libobs made them on
    // and handed to the window once the load is over.
    std::vector<OBSSource> loadedScenes;
    bool previewEnabled = true;
    bool projectDirty = false;
    QListWidgetItem* sceneItem = nullptr;
    // A failed save was reported and no save has worked since; the user is
    // told once, not at every change.
    // The guest record of the chat login: filled on the chat library's thread
    // (connect callback, login reply), cleared on the GUI thread at the
    // teardown; touched only under chatStateMutex (ChatSession.h).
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
    // The platform's answer to the go-live request of that number.
    void goLiveAnswered(unsigned request, const std::string& roomId, int code, const std::string& message);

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
    // The profile asks for more audio tracks than the stream can carry.
    void StreamAudioTracksLimited(int tracks);

    void AddScene(OBSSource source);
    void AddSceneItem(OBSSceneItem item);
    void RemoveSceneItem(OBSSceneItem item);
    void SourceNameEdited(QWidget* editor, QAbstractItemDelegate::EndEditHint endHint);
    void RenameSources(QString newName, QString prevName);
    void ReorderSources(OBSScene scene);
    void SelectSceneItem(OBSScene scene, OBSSceneItem item, bool select);

    void ActivateAudioSource(OBSSource source);

    void onDisplayCreated(LiveQTDisplay* window);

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
    void logoutNow();
    bool streamActive() const;
    // The stream output has a session that hasn't stopped (see
    // BasicOutputHandler::StreamRunning).
    bool streamRunning() const;
    void disconnectChatServer();

    // Going live: room chooser, go-live request and its result.
    bool ChooseRoom(std::string& roomId);
    void GoToLive(const std::string& roomId);
    static void onGoToLiveResult(QPointer<mainwindow> window, const std::string& roomId, const int& code,
                                 const std::string& message, unsigned request);
    void goLiveGranted(const std::string& roomId, int code);
    void showGoToLiveFailure(int code, const std::string& message);
    void onStopLiveConfirmed();
    enum class BroadcastEnd { Stop, Lost, Failed, Logout, Exit };
    void endBroadcast(BroadcastEnd why);
    void setStartButton(const char* text, bool enabled);
    void showStatistics(bool shown);
    void showMyRoomLinkWhileLive();
    bool pushWanted(const char* slot);

    // The room's chat session. The static handlers run on the chat
    // library's threads and reach the window only by posting, through the
    // session's link (mainwindow-chat.cpp).
    void beginChatSession();
    void connectChatServer(unsigned epoch);
    void onChatServerConnected(const ChatLink& link);
    static void onGuestLoginResult(const ChatLink& link, const int& code, const std::string& message);
    static void onGuestEnterRoomResult(const ChatLink& link, const int& code, const std::string& message);
    void onChatRoomEntered(const ChatLink& link);
    static void onChatSocketClosed(const ChatLink& link, int code);
    static void onRoomHeartBeatResult(const ChatLink& link, int code);
    static void postChatLoss(const ChatLink& link, const char* logLine);
    static void onRoomBroadcast(const ChatLink& link, const int& type, const google::protobuf::Message* payload);
    void reconnectChatServer();
    // Tears the chat session down for good: whatever it still posts is dropped.
    void endChatSession();
    void ClearScene();
    void updateSourcePage();
    void queueSceneSave();
    void useDefaultScene(const char* logLine, const char* path);
    void tellSceneFileProblem(const QString& text);

    static void onSceneItemAdd(void* data, calldata_t* params);
    static void onSceneItemRemove(void* data, calldata_t* params);
    static void onSceneReorder(void* data, calldata_t* params);
    static void onSceneItemSelect(void* data, calldata_t* params);
    static void onSceneItemDeselect(void* data, calldata_t* params);
    static void onSourceLoaded(void* data, obs_source_t* source);

    static void onSourceRemove(void* data, calldata_t* params);
    static void onSourceActivate(void* data, calldata_t* params);
    static void onSourceDeactivate(void* data, calldata_t* params);
    static void onSourceRename(void* data, calldata_t* params);

    // What the render callback needs of the latest fit. The GUI thread
    // writes it, libobs's graphics thread reads it once per frame; the lock
    // keeps a frame from mixing the left, top and zoom of two fits.
    struct PreviewFit {
        int left = 0;
        int top = 0;
        float zoom = 0;
    };
    std::mutex previewFitMutex;
    PreviewFit previewFit;

    // The chat overlay, the desktop statistics strip and the status bar are
    // built once the preview has drawn its first frame (or at once when
    // there is no preview to wait for): nothing on the way to that frame
    // needs them. Set on libobs's graphics thread at the first drawing.
    std::atomic<bool> previewFirstDrawn{false};
    bool liveWindowsBuilt = false;
    void buildLiveWindows();

    void endBroadcastForExit();
    void releaseScene();
    void tellLastSaveFailed(const QString& text);

    bool shutdownDone = false;
    bool sceneReleased = false;
    bool broadcastEndedForExit = false;
    // The window is closing: the event loop that would show a deferred
    // message may be gone before it runs.
    bool closing = false;
    bool unattendedClose = false;
};

// Adds the per-user plugin folder and the installed tree's module folder
// (under updateRootPath()) to libobs's module paths.
void addPluginModulePaths(const QString& installRoot);
