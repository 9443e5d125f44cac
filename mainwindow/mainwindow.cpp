#include "mainwindow.h"

#include "BulletScreen.h"
#include "BulletSettings.h"
#include "Compositing.h"
#include "FileManifest.h"
#include "LiveArgs.h"
#include "LoginApi.h"
#include "MainWindowStyles.h"
#include "ObsManager.h"
#include "OutputHandlers.h"
#include "Platform.h"
#include "ProfileVideo.h"
#include "QuorvelSettings.h"
#include "StatusBar.h"
#include "SaveNotices.h"
#include "StoredFiles.h"
#include "UpdateDialog.h"
#include "VersionCheck.h"
#include "VisibilityItemWidget.h"
#include "alertdialog.h"
#include "ui_mainwindow.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QSlider>
#include <QTimer>
#include <QUrl>
#include <QWindow>
#include <QtConcurrent>
#include <QtDebug>

#include <util/platform.h>



namespace {

constexpr int kDefaultWidth = 722;
constexpr int kDefaultHeight = 526;
// The longest the overlay, the statistics strip and the status bar wait for
// the preview's first frame.
constexpr int kLiveWindowsLatestMs = 2000;
constexpr const char* kResourceFolder = ":/CastrelForZel/Resources/images/MainPage/";

QString mainPageImage(const char* name)
{
    return QString::fromUtf8(kResourceFolder) + QString::fromUtf8(name);
}

void setMouseTrackingRecursive(QObject* object)
{
    if (auto* widget = qobject_cast<QWidget*>(object))
        widget->setMouseTracking(true);
    for (QObject* child : object->children())
        setMouseTrackingRecursive(child);
}

config_t* globalConfig()
{
    ObsManager* app = qobject_cast<ObsManager*>(QCoreApplication::instance());
    return app ? app->GlobalConfig() : nullptr;
}

} // namespace

mainwindow::mainwindow(QWidget* parent)
    : QMainWindow(parent)
    , ui(new Ui::mainwindow)
{
    desktopFader = obs_fader_create(OBS_FADER_CUBIC);
    micFader = obs_fader_create(OBS_FADER_CUBIC);

    ui->setupUi(this);
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    resize(kDefaultWidth, kDefaultHeight);
    placeWindow();

    ui->sources->setItemDelegate(new VisibilityItemDelegate(ui->sources));
    ui->stackedWidget->setCurrentIndex(ui->sources->count() > 0 ? 1 : 0);
    ui->popWidget->hide();
    sourcePopShown = false;

    registerMetaTypes();

    connect(ui->preview, &LiveQTDisplay::DisplayResized, this, &mainwindow::onDisplayResized);
    connect(ui->sources->itemDelegate(), &QAbstractItemDelegate::closeEditor, this, &mainwindow::SourceNameEdited);

    rearrangePreviewPage();

    ui->audioBtn->installEventFilter(this);
    ui->mikeBtn->installEventFilter(this);

    createVolumeSliders();

    connect(ui->toggle, &QToggleSwitch::toggled, this, &mainwindow::onToggleSwitchToggled);
    followScreenChanges();
}

// A screen added, removed, made primary or resized may change the size the
// output follows.
void mainwindow::followScreenChanges()
{
    const auto watchScreen = [this](QScreen* screen) {
        connect(screen, &QScreen::geometryChanged, this, &mainwindow::onPrimaryScreenChanged);
    };
    for (QScreen* screen : QGuiApplication::screens())
        watchScreen(screen);
    auto* app = static_cast<QGuiApplication*>(QCoreApplication::instance());
    connect(app, &QGuiApplication::screenAdded, this, [this, watchScreen](QScreen* screen) {
        watchScreen(screen);
        onPrimaryScreenChanged();
    });
    connect(app, &QGuiApplication::screenRemoved, this, &mainwindow::onPrimaryScreenChanged);
    connect(app, &QGuiApplication::primaryScreenChanged, this, &mainwindow::onPrimaryScreenChanged);
}

mainwindow::~mainwindow()
{
    // A window closed just before the program quit still has its deletion
    // posted; the teardown runs the window's posted calls and must not run
    // that one on a window already being deleted.
    QCoreApplication::removePostedEvents(this, QEvent::DeferredDelete);
    Shutdown();
    // The hidden scene item holds the scene's signal connections, which must
    // end before the window does: libobs frees the scene later.
    delete sceneItem;
    sceneItem = nullptr;
    delete ui;
}

void mainwindow::placeWindow()
{
    config_t* global = globalConfig();
    const int cx = global ? int(config_get_int(global, "BasicWindow", "cx")) : 0;
    if (cx != 0) {
        const int cy = int(config_get_int(global, "BasicWindow", "cy"));
        int x = int(config_get_int(global, "BasicWindow", "posx"));
        int y = int(config_get_int(global, "BasicWindow", "posy"));
        if (!isPointOnAnyMonitor(x, y))
            x = y = 0;
        setGeometry(x, y, cx, cy);
        return;
    }
    const QRect screen = primaryScreenGeometry();
    int x = (screen.width() - kDefaultWidth) / 2;
    int y = (screen.height() - kDefaultHeight) / 2;
    if (!isPointOnAnyMonitor(x, y))
        x = y = 0;
    setGeometry(x, y, kDefaultWidth, kDefaultHeight);
}

void mainwindow::registerMetaTypes()
{
    qRegisterMetaType<OBSScene>("OBSScene");
    qRegisterMetaType<OBSSceneItem>("OBSSceneItem");
    qRegisterMetaType<OBSSource>("OBSSource");
    qRegisterMetaType<std::vector<std::shared_ptr<OBSSignal>>>("std::vector<std::shared_ptr<OBSSignal>>");
    qRegisterMetaTypeStreamOperators<std::vector<std::shared_ptr<OBSSignal>>>(
        "std::vector<std::shared_ptr<OBSSignal>>");
    qRegisterMetaTypeStreamOperators<OBSScene>("OBSScene");
    qRegisterMetaTypeStreamOperators<OBSSceneItem>("OBSSceneItem");
}

void mainwindow::rearrangePreviewPage()
{
    QGridLayout* grid = ui->gridLayout;
    grid->removeWidget(ui->label_3);
    grid->removeWidget(ui->popWidget);
    grid->removeWidget(ui->preview);
    grid->addWidget(ui->label_3, 1, 1);
    grid->addWidget(ui->preview, 2, 1);
    grid->addWidget(ui->popWidget, 3, 1);
    grid->update();
    ui->popWidget->hide();
    sourcePopShown = false;
}

void mainwindow::createVolumeSliders()
{
    for (QSlider** slider : {&desktopVolumeSlider, &micVolumeSlider}) {
        *slider = new QSlider(Qt::Vertical, this);
        (*slider)->setRange(0, 100);
        (*slider)->setFixedHeight(80);
        (*slider)->setFixedWidth(6);
        (*slider)->hide();
        (*slider)->setStyleSheet(volumeSliderStyle);
    }
    connect(desktopVolumeSlider, &QSlider::valueChanged, this, &mainwindow::audioVolSliderChanged);
    connect(micVolumeSlider, &QSlider::valueChanged, this, &mainwindow::mikeVolSliderChanged);
}

// ---- profile configuration ------------------------------------------------

int mainwindow::BuildProfilePath(char* buffer, int size, const char* file) const
{
    return profilePath(globalConfig(), buffer, size, file);
}

bool mainwindow::OpenProfileConfig()
{
    char path[512];
    if (BuildProfilePath(path, sizeof(path), "") <= 0)
        return false;
    if (os_mkdir(path) == MKDIR_ERROR)
        return false;
    if (BuildProfilePath(path, sizeof(path), "basic.ini") <= 0)
        return false;

    if (openStoredConfig(profileConfig, path) != CONFIG_SUCCESS)
        return false;

    if (!config_get_string(profileConfig, "General", "Name")) {
        const char* name = config_get_string(globalConfig(), "Basic", "Profile");
        config_set_string(profileConfig, "General", "Name", name ? name : "Untitled");
        SaveProfileConfig();
    }
    return SetProfileDefaults();
}

bool mainwindow::SaveProfileConfig()
{
    char path[512];
    if (!profileConfig || BuildProfilePath(path, sizeof(path), "basic.ini") <= 0)
        return false;
    if (saveStoredConfig(profileConfig, path)) {
        SaveNotices::saved(path);
        return true;
    }
    if (SaveNotices::firstFailure(path))
        tellSceneFileProblem(QStringLiteral("设置保存失败，请检查磁盘空间和文件夹权限，修改尚未保存"));
    return false;
}

bool mainwindow::SetProfileDefaults()
{
    config_t* profile = profileConfig;
    if (!setProfileVideoDefaults(profile))
        return false;
    if (config_has_user_value(profile, "AdvOut", "RecTrackIndex") && !config_has_user_value(profile, "AdvOut", "RecTracks")) {
        const uint64_t index = config_get_uint(profile, "AdvOut", "RecTrackIndex");
        const uint64_t tracks = index == 0 || index > 64 ? 0 : uint64_t(1) << (index - 1);
        config_set_uint(profile, "AdvOut", "RecTracks", tracks);
        config_remove_value(profile, "AdvOut", "RecTrackIndex");
        SaveProfileConfig();
    }

    config_set_default_string(profile, "Output", "Mode", "Simple");
    config_set_default_string(profile, "Output", "FilenameFormatting", "%CCYY-%MM-%DD %hh-%mm-%ss");
    config_set_default_bool(profile, "Output", "DelayEnable", false);
    config_set_default_uint(profile, "Output", "DelaySec", 20);
    config_set_default_bool(profile, "Output", "DelayPreserve", true);
    config_set_default_bool(profile, "Output", "Reconnect", true);
    config_set_default_uint(profile, "Output", "RetryDelay", 10);
    config_set_default_uint(profile, "Output", "MaxRetries", 20);

    config_set_default_string(profile, "SimpleOutput", "FilePath", GetVideosFolderPath().c_str());
    config_set_default_string(profile, "SimpleOutput", "RecFormat", "flv");
    config_set_default_string(profile, "SimpleOutput", "StreamEncoder", "x264");
    config_set_default_uint(profile, "SimpleOutput", "ABitrate", 160);
    config_set_default_bool(profile, "SimpleOutput", "UseAdvanced", false);
    config_set_default_bool(profile, "SimpleOutput", "EnforceBitrate", true);
    config_set_default_string(profile, "SimpleOutput", "Preset", "veryfast");
    config_set_default_string(profile, "SimpleOutput", "RecQuality", "Stream");
    config_set_default_string(profile, "SimpleOutput", "RecEncoder", "x264");

    config_set_default_bool(profile, "AdvOut", "ApplyServiceSettings", true);
    config_set_default_bool(profile, "AdvOut", "UseRescale", false);
    config_set_default_uint(profile, "AdvOut", "TrackIndex", 1);
    config_set_default_string(profile, "AdvOut", "Encoder", "obs_x264");
    config_set_default_string(profile, "AdvOut", "RecType", "Standard");
    config_set_default_string(profile, "AdvOut", "RecFilePath", GetVideosFolderPath().c_str());
    config_set_default_string(profile, "AdvOut", "RecFormat", "flv");
    config_set_default_bool(profile, "AdvOut", "RecUseRescale", false);
    config_set_default_uint(profile, "AdvOut", "RecTracks", 1);
    config_set_default_string(profile, "AdvOut", "RecEncoder", "none");
    config_set_default_bool(profile, "AdvOut", "FFOutputToFile", true);
    config_set_default_string(profile, "AdvOut", "FFFilePath", GetVideosFolderPath().c_str());
    config_set_default_string(profile, "AdvOut", "FFExtension", "mp4");
    config_set_default_uint(profile, "AdvOut", "FFVBitrate", 2000);
    // The stream runs at the bitrate the settings' 码率 box shows: until the
    // host picks one, that is the box's default, or a choice an older
    // version stored under AdvOut only.
    config_set_default_uint(profile, "SimpleOutput", "VBitrate", config_get_uint(profile, "AdvOut", "FFVBitrate"));
    config_set_default_bool(profile, "AdvOut", "FFUseRescale", false);
    config_set_default_uint(profile, "AdvOut", "FFABitrate", 160);
    config_set_default_uint(profile, "AdvOut", "FFAudioTrack", 1);
    for (const char* track : {"Track1Bitrate", "Track2Bitrate", "Track3Bitrate", "Track4Bitrate"})
        config_set_default_uint(profile, "AdvOut", track, 160);

    config_set_default_uint(profile, "Audio", "SampleRate", 44100);
    config_set_default_string(profile, "Audio", "ChannelSetup", "Stereo");

    config_set_default_bool(profile, "Live", "ShowArgsOnTool", true);
    config_set_default_bool(profile, "Live", "ShowArgsOnDesktop", false);
    return true;
}

void mainwindow::ReadFrameRate(uint32_t& numerator, uint32_t& denominator) const
{
    readProfileFrameRate(profileConfig, numerator, denominator);
}

void mainwindow::FollowPrimaryScreenSize()
{
    if (!profileConfig || config_get_uint(profileConfig, "Video", "OutputCType") != 0)
        return;
    const QRect screen = primaryScreenGeometry();
    if (config_get_uint(profileConfig, "Video", "OutputCX") == uint64_t(screen.width())
        && config_get_uint(profileConfig, "Video", "OutputCY") == uint64_t(screen.height()))
        return;
    config_set_uint(profileConfig, "Video", "OutputCX", uint64_t(screen.width()));
    config_set_uint(profileConfig, "Video", "OutputCY", uint64_t(screen.height()));
    SaveProfileConfig();
    SaveProject();
}

// ---- show, close ------------------------------------------------------------

void mainwindow::showEvent(QShowEvent* event)
{
    // The window keeps the geometry it has: the size the user left it at is
    // the one saved at exit, so any growth here would add up over the starts.
    QMainWindow::showEvent(event);
    // The window's handle exists only from its showing on (and a new one may
    // replace it): a screen with another pixel ratio changes the preview's
    // size in pixels, though not in points.
    if (QWindow* handle = windowHandle())
        connect(handle, &QWindow::screenChanged, this, &mainwindow::onDisplayResized, Qt::UniqueConnection);
    // A restore is a show too: while live the link stays.
    showMyRoomLinkWhileLive();

    QString nickname = QString::fromUtf8(LoginApi::GetCurrentAccount().getNickname().c_str());
    const QFontMetrics metrics(ui->userNameLbl->font());
    const int labelWidth = ui->userNameLbl->width();
    if (metrics.horizontalAdvance(nickname) >= labelWidth)
        nickname = metrics.elidedText(nickname, Qt::ElideRight, labelWidth, Qt::TextShowMnemonic);
    ui->userNameLbl->setText(nickname);

    setMouseTrackingRecursive(ui->centralWidget);

    QtConcurrent::run(&mainwindow::fetchAvatar, QPointer<mainwindow>(this));

    if (liveWindowsBuilt) {
        // A logout took the overlay away.
        if (ui->toggle->isChecked())
            bulletScreen->showScreen();
    } else if (ui->preview->isVisibleTo(this) && !previewFirstDrawn) {
        // Built after the preview's first frame; a preview that doesn't draw
        // soon (the window minimised at once, say) keeps them waiting no
        // longer than this.
        QTimer::singleShot(kLiveWindowsLatestMs, this, &mainwindow::buildLiveWindows);
    } else {
        QTimer::singleShot(0, this, &mainwindow::buildLiveWindows);
    }
}

void mainwindow::buildLiveWindows()
{
    // A window hidden again (a logout) builds them at its next showing.
    if (liveWindowsBuilt || !isVisible())
        return;
    liveWindowsBuilt = true;
    bulletScreen = new BulletScreen(nullptr);
    const bool firstEnabled = profileConfig && config_get_bool(profileConfig, "Bullet", "FirstEnabled");
    ui->toggle->setChecked(firstEnabled ? config_get_bool(profileConfig, "Bullet", "Enabled") : true);
    FollowPrimaryScreenSize();
    liveArgs = new LiveArgs(nullptr);
    liveArgs->hide();
    // The status bar reads the profile, which exists once the engine is set up.
    if (profileConfig) {
        statusBar = new OBSBasicStatusBar(this);
        statusBar->setLayoutDirection(Qt::LeftToRight);
        statusBar->setStyleSheet(QStringLiteral(
            "QStatusBar {background: #4C4C4C;} QStatusBar::item{border: 0px} QStatusBar QLabel {color: white;}"));
        statusBar->setSizeGripEnabled(false);
        // Sized from its font, once its style is set: a fixed 400 x 18 cuts
        // the figures and the bottom of the glyphs.
        statusBar->placeAt(QPoint(5, 45));
        statusBar->hide();
    }
    // A stream that went on air before they were there.
    if (broadcast.state() == Broadcast::State::Live && statusBar && outputHandler) {
        statusBar->OnStreamBegin(outputHandler->streamOutput);
        showStatistics(true);
    }
}

void mainwindow::closeEvent(QCloseEvent* event)
{
    QMainWindow::closeEvent(event);
    if (!event->isAccepted())
        return;

    closing = true;
    endBroadcastForExit();
    releaseScene();
}

void mainwindow::closeUnattended()
{
    unattendedClose = true;
    // A window a logout hid closes with the teardown.
    if (isVisible())
        close();
}

// Once, whether the close or the teardown comes first.
void mainwindow::endBroadcastForExit()
{
    if (broadcastEndedForExit || (!broadcast.inUse() && !streamRunning()))
        return;
    broadcastEndedForExit = true;
    qDebug("Closing while live: the broadcast ends first");
    endBroadcast(BroadcastEnd::Exit);
}

// Every road out (the window closed, or the program quitting while a logout
// keeps the window hidden) saves what was composed and releases the scene
// while libobs is still there, so that each of its objects is released once.
void mainwindow::releaseScene()
{
    if (sceneReleased)
        return;
    sceneReleased = true;
    signalHandlers.clear();
    for (const auto& [name, fader] : mediaFaders)
        obs_fader_destroy(fader);
    mediaFaders.clear();
    if (saveBlockCount == 0) {
        projectDirty = true;
        SaveProjectDeferred();
    }
    saveBlockCount++;
    endChatSession();
    ClearScene();
}

// ---- chrome -------------------------------------------------------------------

void mainwindow::on_closeBtn_clicked()
{
    alertdialog box(this);
    box.showMessage(QStringLiteral("确认退出？"), [this] { exitConfirmed(); }, true);
}

void mainwindow::exitConfirmed()
{
    // Closing first: once the application is told to quit, no message box
    // of the closing (a failed last save) could show any more.
    close();
    emit quit();
}

void mainwindow::on_maxBtn_clicked()
{
    // Without a window manager nobody acts on the window's state: the window
    // takes the screen's work area, and gives it back, itself.
    const bool managed = isWindowManagerRunning();
    if (maximized) {
        showNormal();
        showMaximized();
        showNormal();
        if (!managed && geometryBeforeMaximise.isValid())
            setGeometry(geometryBeforeMaximise);
        ui->maxBtn->setStyleSheet(maximizeStyle);
        maximized = false;
    } else {
        geometryBeforeMaximise = geometry();
        showMaximized();
        // A manager raises the window it maximises over every other; a
        // window that fills the screen under the others would hide nothing.
        if (!managed && screen()) {
            setGeometry(screen()->availableGeometry());
            raise();
        }
        ui->maxBtn->setStyleSheet(restoreStyle);
        maximized = true;
    }
}

void mainwindow::on_miniBtn_clicked()
{
    showMinimized();
}

void mainwindow::on_leftTopButton_clicked()
{
    auto* menu = new QMenu(this);
    menu->setGeometry(0, 0, 330, 180);
    QAction* update = menu->addAction(QIcon(mainPageImage("在线更新-正常.png")), QStringLiteral("在线更新"));
    connect(update, &QAction::triggered, this, &mainwindow::updateActionTriggered);
    menu->addSeparator();
    QAction* logout = menu->addAction(QIcon(mainPageImage("注销-正常.png")), QStringLiteral("注销"));
    connect(logout, &QAction::triggered, this, &mainwindow::logoutActionTriggered);
    update->setIconVisibleInMenu(true);
    logout->setIconVisibleInMenu(true);
    const QWidget* head = ui->userhead;
    runMenu(menu, head->mapToGlobal(QPoint(head->x(), head->y() + head->height())));
}

void mainwindow::on_myRoomLink_clicked()
{
    if (broadcast.room().empty())
        return;
    const QString site = QString::fromStdString(quorvel::settings::text("platformSiteUrl"));
    QDesktopServices::openUrl(QUrl(site + QStringLiteral("/%1").arg(fromLocalStdString(broadcast.room()))));
}

void mainwindow::on_addSourceBtn_clicked()
{
    if (ui->stackedWidget->currentIndex() == 1 && !sourcePopShown)
        SetSourcePopVisible(true);
}

void mainwindow::SetSourcePopVisible(bool visible)
{
    sourcePopShown = visible;
    ui->popWidget->setVisible(visible);
}

void mainwindow::onToggleSwitchToggled(bool checked)
{
    setBulletEnabled(checked);
    if (!bulletScreen)
        return;
    if (checked)
        bulletScreen->showScreen();
    else
        bulletScreen->hideScreen();
    if (profileConfig) {
        config_set_bool(profileConfig, "Bullet", "FirstEnabled", true);
        config_set_bool(profileConfig, "Bullet", "Enabled", checked);
        SaveProfileConfig();
    }
}

void mainwindow::onPrimaryScreenChanged()
{
    if (outputInUse())
        return;
    FollowPrimaryScreenSize();
}

void mainwindow::updateActionTriggered()
{
    startVersionCheck(this);
}

void mainwindow::checkUpdateFinished(int code, QByteArray byteArray, QString)
{
    if (updateCheckResult(code, byteArray) == UpdateCheckResult::Failed) {
        qDebug("检查更新失败");
        alertdialog box(this);
        box.showMessage(QStringLiteral("检测更新信息失败，请检查网络连接是否完好"), nullptr, false);
        return;
    }
    const VersionFile latest = readVersionFile(byteArray);
    UpdateDialog dialog(latest.version, latest.forced, this);
    dialog.exec();
}

void mainwindow::logoutActionTriggered()
{
    alertdialog box(this);
    const QString question =
        broadcast.onAir() ? QStringLiteral("您正在直播，确定要注销么？") : QStringLiteral("您确定要注销么？");
    box.showMessage(question, [this] { logoutNow(); }, true);
}

// A go-live still under way is forgotten, the chat session ends and the
// overlay goes until the next sign-in.
void mainwindow::logoutNow()
{
    endBroadcast(BroadcastEnd::Logout);
    LoginApi::ClearCurrentAccount();
    hide();
    ObsManager::instance()->showLoginWindow(false);
}

void mainwindow::receiveShow()
{
    show();
}

bool mainwindow::streamActive() const
{
    return outputHandler && outputHandler->StreamActive();
}

bool mainwindow::streamRunning() const
{
    return outputHandler && outputHandler->StreamRunning();
}

bool mainwindow::outputInUse() const
{
    return broadcast.inUse() || streamRunning();
}

// ---- avatar -------------------------------------------------------------------

// Runs on a pool thread: it touches the window only through the guarded
// pointer, and only back on the GUI thread.
void mainwindow::fetchAvatar(QPointer<mainwindow> window)
{
    const std::string uuid = LoginApi::GetCurrentAccount().getUuid();
    const QString url = QString::fromStdString(quorvel::settings::text("avatarServiceUrl"))
        + QStringLiteral("/fac/fac_%1?op=imageView2&mode=2&width=30&height=30&quality=100")
              .arg(fromLocalStdString(uuid));
    LoginApi::FetchAvatar(url.toStdString(), [window](QByteArray data) { onAvatarData(window, data); });
}

void mainwindow::onAvatarData(QPointer<mainwindow> window, const QByteArray& data)
{
    const QImage picture = LoginApi::DecodeAvatar(data);
    postToGuiThread([window, picture] {
        if (window)
            window->showAvatar(picture);
    });
}

void mainwindow::showAvatar(const QImage& picture)
{
    if (picture.isNull())
        ui->userhead->setPixmap(QPixmap(mainPageImage("用户头像占位图.png")));
    else
        ui->userhead->setPixmap(QPixmap::fromImage(picture));
}

// ---- volume sliders and the add-source pop ----------------------------------

void mainwindow::hideVolumeSliders()
{
    hideAudioVolumeSlider();
    hideMikeVolumeSlider();
}

void mainwindow::hideAudioVolumeSlider()
{
    desktopVolumeSlider->hide();
}

void mainwindow::hideMikeVolumeSlider()
{
    micVolumeSlider->hide();
}

// ---- the live workflow, sources, audio and the scene collection -------------
// These come with the engine set-up, the source list and the go-live
// workflow; until then they change nothing.

