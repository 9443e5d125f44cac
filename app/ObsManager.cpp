#include "ObsManager.h"

#include "DialogPlacement.h"
#include "FileManifest.h"
#include "ModuleLoader.h"
#include "Platform.h"
#include "PreviewWarmUp.h"
#include "ProfileUpgrades.h"
#include "ProfileVideo.h"
#include "StoredFiles.h"
#include "X11Noise.h"
#include "alertdialog.h"
#include "loginwindow.h"
#include "mainwindow.h"

#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QOpenGLContext>
#include <QSocketNotifier>
#include <QTimer>
#include <QX11Info>
#include <QtDebug>

#include <obs-nix-platform.h>
#include <obs.h>
#include <util/bmem.h>
#include <util/dstr.h>
#include <util/platform.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

namespace {

// The forms name the Windows font; on Linux the same texts render in Noto.
void substituteFonts()
{
    const QString cjk = QStringLiteral("Noto Sans CJK SC");
    QFont::insertSubstitution(QStringLiteral("微软雅黑"), cjk);
    QFont::insertSubstitution(QStringLiteral("Microsoft YaHei"), cjk);
}

bool makeUserFolder(const char* name)
{
    char path[512];
    if (userConfigPath(path, sizeof(path), name) < 1)
        return false;
    return os_mkdirs(path) != MKDIR_ERROR;
}

bool userFolderExists(const char* name)
{
    char path[512];
    return userConfigPath(path, sizeof(path), name) > 0 && os_file_exists(path);
}

// Files an older version kept directly in basic/ go into the default profile
// folder; it happens once, when basic/profiles does not exist yet.
void moveLegacyProfileFiles()
{
    char basic[512];
    if (userConfigPath(basic, sizeof(basic), "QuorvelCastrel/basic") < 1 || !os_file_exists(basic)
        || userFolderExists("QuorvelCastrel/basic/profiles"))
        return;
    if (!makeUserFolder("QuorvelCastrel/basic/profiles") || !makeUserFolder("QuorvelCastrel/basic/profiles/Untitled"))
        return;
    const QDir basicDir(QString::fromUtf8(basic));
    const QString target = basicDir.filePath(QStringLiteral("profiles/Untitled"));
    for (const QFileInfo& entry : basicDir.entryInfoList(QDir::Files | QDir::Hidden)) {
        if (entry.fileName().compare(QStringLiteral("scenes.json"), Qt::CaseInsensitive) == 0)
            continue;
        QFile::rename(entry.absoluteFilePath(), target + QLatin1Char('/') + entry.fileName());
    }
}

void moveLegacySceneFile()
{
    char basic[512];
    if (userConfigPath(basic, sizeof(basic), "QuorvelCastrel/basic") < 1 || !os_file_exists(basic)
        || userFolderExists("QuorvelCastrel/basic/scenes"))
        return;
    if (!makeUserFolder("QuorvelCastrel/basic/scenes"))
        return;
    const QDir basicDir(QString::fromUtf8(basic));
    QFile::rename(basicDir.filePath(QStringLiteral("scenes.json")),
                  basicDir.filePath(QStringLiteral("scenes/Untitled.json")));
}

// libobs would print every line to stdout; its lines go to standard error
// instead, without debug chatter, and never into the program's log files.
void obsLogHandler(int level, const char* format, va_list args, void*)
{
    if (level > LOG_INFO)
        return;
    char line[4096];
    vsnprintf(line, sizeof(line), format, args);
    // libobs 29 counts its own main view, which it frees itself, among the
    // views left at every video reset; only a count above it tells of a view
    // someone left behind.
    if (std::strcmp(line, "Number of remaining views: 1") == 0)
        return;
    std::fprintf(stderr, "libobs: %s\n", line);
}

// Qt draws every widget of ours without OpenGL, and libobs makes its own
// context; Qt's own OpenGL set-up (a second start of the GL driver when the
// first window is made) would only lengthen the way to the first frame.
// Whoever sets the variable keeps their choice.
bool qtOpenGLTurnedOff = false;

int& withoutQtOpenGL(int& argc)
{
    if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION")) {
        qputenv("QT_XCB_GL_INTEGRATION", "none");
        qtOpenGLTurnedOff = true;
    }
    return argc;
}

// Qt reads the variable the first time it asks about OpenGL, so it asks now;
// then the variable goes, and the browsers, helpers and the installer we
// start run with the user's own environment.
void settleQtOpenGL()
{
    if (!qtOpenGLTurnedOff)
        return;
    QOpenGLContext::supportsThreadedOpenGL();
    qunsetenv("QT_XCB_GL_INTEGRATION");
    qtOpenGLTurnedOff = false;
}

} // namespace

ObsManager::ObsManager(int& argc, char** argv)
    : QApplication(withoutQtOpenGL(argc), argv)
{
    settleQtOpenGL();
    // Only the preview needs a window of its own for libobs to draw into;
    // native siblings would break the translucent, style-sheet painted chrome.
    setAttribute(Qt::AA_DontCreateNativeWidgetSiblings);
    Q_INIT_RESOURCE(quorvel_art);
    substituteFonts();
    centreDialogsOnTheirParents(this);
    dropHarmlessX11Noise(this);
}

ObsManager::~ObsManager()
{
    shutdownEngine();
}

void ObsManager::shutdownEngine()
{
    // libobs's threads use the X connection that the application closes, so
    // libobs goes first, after the windows whose displays it draws into and
    // whose scene it releases.
    delete loginWindowRef.data();
    delete mainWindowRef.data();
    if (takeWarmedUpEngine())
        engineStarted = true;
    if (engineWarmUp.joinable())
        engineWarmUp.join();
    if (!engineStarted)
        return;
    engineStarted = false;
    engineModulesLoaded = false;
    obs_shutdown();
    // The settings are libobs allocations too, and only the windows deleted
    // above read them: closing them here lets the count below show what
    // was really left behind.
    globalSettings.Close();
    blog(LOG_INFO, "Number of memory leaks: %ld", bnum_allocs());
}

mainwindow* ObsManager::currentMainWindow()
{
    ObsManager* app = qobject_cast<ObsManager*>(QCoreApplication::instance());
    return app ? app->mainWindowRef.data() : nullptr;
}

bool ObsManager::initUserData()
{
    for (const char* folder : {"QuorvelCastrel/basic", "QuorvelCastrel/logs", "QuorvelCastrel/crashes",
                               "QuorvelCastrel/plugin_config"}) {
        if (!makeUserFolder(folder))
            throw "Failed to create required user directories";
    }
    if (!openGlobalConfig())
        throw "Failed to initialize global config";

    config_set_default_string(globalSettings, "Basic", "Profile", "Untitled");
    config_set_default_string(globalSettings, "Basic", "ProfileDir", "Untitled");
    config_set_default_string(globalSettings, "Basic", "SceneCollection", "Default");
    config_set_default_string(globalSettings, "Basic", "SceneCollectionFile", "Default");

    moveLegacyProfileFiles();
    moveLegacySceneFile();

    if (!makeUserFolder("QuorvelCastrel/basic/profiles") || !makeUserFolder("QuorvelCastrel/basic/scenes"))
        throw "Failed to create profile directories";
    return true;
}

namespace {

std::string globalConfigPath()
{
    char path[512];
    return userConfigPath(path, sizeof(path), "QuorvelCastrel/global.ini") < 1 ? std::string() : path;
}

} // namespace

bool ObsManager::saveGlobalConfig()
{
    const std::string path = globalConfigPath();
    return !path.empty() && saveStoredConfig(globalSettings, path);
}

bool ObsManager::openGlobalConfig()
{
    const std::string path = globalConfigPath();
    if (path.empty() || openStoredConfig(globalSettings, path) != CONFIG_SUCCESS)
        return false;

    config_set_default_string(globalSettings, "General", "Language", "zh-CN");
    config_set_default_uint(globalSettings, "General", "MaxLogs", 10);
    config_set_default_string(globalSettings, "Video", "Renderer", "OpenGL");
    config_set_default_bool(globalSettings, "BasicWindow", "PreviewEnabled", true);
    config_set_default_bool(globalSettings, "BasicWindow", "PreviewProgramMode", false);
    config_set_default_bool(globalSettings, "BasicWindow", "SceneDuplicationMode", true);
    config_set_default_bool(globalSettings, "BasicWindow", "SwapScenesMode", true);
    config_set_default_bool(globalSettings, "BasicWindow", "SnappingEnabled", true);
    config_set_default_bool(globalSettings, "BasicWindow", "ScreenSnapping", true);
    config_set_default_bool(globalSettings, "BasicWindow", "SourceSnapping", true);
    config_set_default_bool(globalSettings, "BasicWindow", "CenterSnapping", false);
    config_set_default_double(globalSettings, "BasicWindow", "SnapDistance", 10.0);
    return true;
}

const char* ObsManager::graphicsModuleName() const
{
    // Only OpenGL exists here; a stored Direct3D choice falls back to it.
    const char* renderer = config_get_string(globalSettings, "Video", "Renderer");
    if (renderer && astrcmpi(renderer, "Direct3D 11") == 0)
        qDebug("Video/Renderer \"Direct3D 11\" is not available here; using OpenGL");
    return "libobs-opengl";
}

void ObsManager::showLoginWindow(bool startup)
{
    if (!loginWindowRef) {
        loginWindowRef = new loginwindow(startup);
        loginWindowRef->setAttribute(Qt::WA_DeleteOnClose);
        connect(loginWindowRef, SIGNAL(quit()), this, SLOT(quit()));
    }
    loginWindowRef->show();
}

void ObsManager::showMainWindow()
{
    // A termination signal during the build (inside one of its notices)
    // waits for the window it would close.
    buildingMainWindow = true;
    struct BuildEnd {
        ObsManager* app;
        ~BuildEnd()
        {
            app->buildingMainWindow = false;
            if (app->quitAfterBuild) {
                app->quitAfterBuild = false;
                QTimer::singleShot(0, app, &ObsManager::quitForSignal);
            }
        }
    } buildEnd{this};
    upgradeProfiles();
    if (!mainWindowRef) {
        auto* window = new mainwindow(nullptr);
        window->setAttribute(Qt::WA_DeleteOnClose);
        mainWindowRef = window;
        const char* failure = nullptr;
        try {
            if (!startEngine())
                failure = "Failed to start the engine";
        } catch (const char* thrown) {
            failure = thrown;
        }
        if (failure) {
            // A half-built window is never shown: it goes, and the next
            // sign-in builds it again. The user learns why; the text is
            // thrown on so that the caller stays where it is.
            delete window;
            qDebug("%s", failure);
            alertdialog box(loginWindowRef);
            box.showMessage(QString::fromUtf8(failure), nullptr, false);
            throw failure;
        }
        connect(window, SIGNAL(quit()), this, SLOT(quit()));
    }
    mainWindowRef->show();
}

// What both ways of starting libobs do first, on the GUI thread: the X
// connection it shares with Qt, its log and its module settings folder.
bool ObsManager::prepareEngineStart(std::string& moduleConfigPath)
{
    char path[512];
    if (userConfigPath(path, sizeof(path), "QuorvelCastrel/plugin_config") < 1)
        return false;
    if (!QX11Info::isPlatformX11()) {
        qDebug("libobs needs an X11 display; the engine is not started");
        return false;
    }
    moduleConfigPath = path;
    base_set_log_handler(obsLogHandler, nullptr);
    obs_set_nix_platform(OBS_NIX_PLATFORM_X11_EGL);
    obs_set_nix_platform_display(QX11Info::display());
    return true;
}

// Making libobs's graphics (the OpenGL context and every shader of its
// effects) is most of the way from a sign-in to the first preview frame.
// They start with the stored profile's video, which the main window then
// finds running; a tiny stand-in canvas serves a first start, before there
// is a profile. Nothing on the GUI thread calls libobs until startEngine has
// taken it over from this thread; the preview's own shaders are made after
// that, while the main window reads its scene's files.
void ObsManager::warmUpEngine()
{
    if (engineStarted || engineWarmUp.joinable())
        return;
    std::string moduleConfigPath;
    if (!prepareEngineStart(moduleConfigPath))
        return;
    const QString installRoot = updateRootPath();
    // The stored profile's video, so that the set-up after the sign-in finds
    // it running; a small stand-in canvas when there is no profile yet.
    const char* graphics = graphicsModuleName();
    obs_video_info video = {};
    if (!storedProfileVideoInfo(GlobalConfig(), graphics, video)) {
        video.graphics_module = graphics;
        video.fps_num = 30;
        video.fps_den = 1;
        video.base_width = video.output_width = 64;
        video.base_height = video.output_height = 64;
        video.output_format = VIDEO_FORMAT_NV12;
        video.gpu_conversion = true;
        video.colorspace = VIDEO_CS_709;
        video.range = VIDEO_RANGE_PARTIAL;
        video.scale_type = OBS_SCALE_BICUBIC;
    }
    std::promise<bool> started;
    warmedUpEngine = started.get_future();
    engineWarmUp = std::thread([this, started = std::move(started), moduleConfigPath, video, installRoot]() mutable {
        if (!obs_startup("zh-CN", moduleConfigPath.c_str(), nullptr)) {
            started.set_value(false);
            return;
        }
        // A failure is found again, and told, by the main window's own
        // reset; the modules wait for graphics that work.
        const bool graphicsUp = obs_reset_video(&video) == OBS_VIDEO_SUCCESS;
        if (graphicsUp)
            loadEngineModules(installRoot);
        started.set_value(true);
        if (graphicsUp)
            warmUpPreviewDrawing();
    });
}

bool ObsManager::takeWarmedUpEngine()
{
    if (!warmedUpEngine.valid())
        return false;
    const bool started = warmedUpEngine.get();
    if (!started)
        qDebug("libobs failed to start");
    return started;
}

bool ObsManager::startEngine()
{
    if (!engineStarted && warmedUpEngine.valid()) {
        if (!takeWarmedUpEngine())
            return false;
        engineStarted = true;
    }
    if (!engineStarted) {
        std::string moduleConfigPath;
        if (!prepareEngineStart(moduleConfigPath))
            return false;
        if (!obs_startup("zh-CN", moduleConfigPath.c_str(), nullptr)) {
            qDebug("libobs failed to start");
            return false;
        }
        engineStarted = true;
    }

    if (!mainWindowRef)
        return false;
    mainWindowRef->InitEngine();
    return true;
}

void ObsManager::loadEngineModules(const QString& installRoot)
{
    if (engineModulesLoaded)
        return;
    addPluginModulePaths(installRoot);
    quorvel::obs::loadAllModulesOnce();
    engineModulesLoaded = true;
}

void ObsManager::shutdownMainWindow()
{
    if (mainWindowRef)
        mainWindowRef->Shutdown();
}

namespace {

// The write end of the pipe the signal handler wakes the GUI thread through.
int quitSignalPipe[2] = {-1, -1};

// The signals that end the program through its close: the installer's or
// the session's end, Ctrl-C, and the terminal or session that goes away.
constexpr int kQuitSignals[] = {SIGTERM, SIGINT, SIGHUP};

void onQuitSignal(int signal)
{
    const int savedErrno = errno;
    const char byte = char(signal);
    [[maybe_unused]] const ssize_t written = ::write(quitSignalPipe[1], &byte, 1);
    errno = savedErrno;
}

const char* quitSignalName(int signal)
{
    switch (signal) {
    case SIGTERM:
        return "SIGTERM";
    case SIGINT:
        return "SIGINT";
    case SIGHUP:
        return "SIGHUP";
    default:
        return "a signal";
    }
}

} // namespace

bool ObsManager::quitOnSignals()
{
    if (quitSignalPipe[0] < 0 && ::pipe2(quitSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    auto* notifier = new QSocketNotifier(quitSignalPipe[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        char bytes[16];
        ssize_t count = 0;
        int signal = 0;
        while ((count = ::read(quitSignalPipe[0], bytes, sizeof(bytes))) > 0)
            signal = bytes[count - 1];
        qDebug("Quitting on a termination signal (%s)", quitSignalName(signal));
        quitForSignal();
    });
    struct sigaction action = {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : kQuitSignals) {
        if (::sigaction(signal, &action, nullptr) != 0)
            return false;
    }
    return true;
}

// The installer (or the session) ends the program: the same road as the
// close button once confirmed, without a question nobody is there to answer.
void ObsManager::quitForSignal()
{
    quitSignalled = true;
    if (buildingMainWindow) {
        // Only a notice of the build can be up: nobody is there to answer
        // it, and the window it builds is closed once it is there.
        quitAfterBuild = true;
        for (int nested = 0; nested < 16; ++nested) {
            auto* notice = qobject_cast<QDialog*>(activeModalWidget());
            if (!notice)
                break;
            notice->reject();
        }
        return;
    }
    if (loginWindowRef)
        loginWindowRef->closeForQuit();
    if (mainWindowRef)
        mainWindowRef->closeUnattended();
    quit();
}

void ObsManager::bringToFront()
{
    QWidget* window = mainWindowRef && mainWindowRef->isVisible() ? static_cast<QWidget*>(mainWindowRef.data())
                                                                   : static_cast<QWidget*>(loginWindowRef.data());
    if (!window)
        return;
    if (window->isMinimized())
        window->showNormal();
    window->raise();
    window->activateWindow();
}

bool ObsManager::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& failure) {
        qDebug("%s", failure.what());
    } catch (const std::string& failure) {
        qDebug("%s", failure.c_str());
    } catch (const char* failure) {
        qDebug("%s", failure);
    } catch (...) {
    }
    return true;
}
