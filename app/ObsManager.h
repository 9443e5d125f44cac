#pragma once

#include <QApplication>
#include <QPointer>

#include <util/util.hpp>

#include <future>
#include <string>
#include <thread>

class mainwindow;
class loginwindow;

// The application object: owns global.ini, prepares the per-user data
// folder, holds the one login window and the one main window and switches
// between them, starts libobs once, and is the last catcher of exceptions
// raised while an event is delivered.
class ObsManager : public QApplication {
    Q_OBJECT

public:
    ObsManager(int& argc, char** argv);
    ~ObsManager() override;

    static ObsManager* instance() { return static_cast<ObsManager*>(QCoreApplication::instance()); }
    static mainwindow* currentMainWindow();

    // Folders and global.ini; throws a text (const char*) when it fails.
    bool initUserData();
    void showLoginWindow(bool startup);
    // Creates the main window once, starts the engine, shows the window.
    // A failed engine set-up is shown to the user and logged, then thrown
    // on; the window is discarded, so the next call tries again.
    void showMainWindow();
    // Starts libobs, its graphics and our modules on a thread of their own
    // while the login window and the sign-in are under way, then makes the
    // preview's shaders there; startEngine waits only for libobs. Does
    // nothing where libobs can't run.
    void warmUpEngine();
    bool startEngine();
    // Our modules, once per run of libobs, after its graphics; the root is
    // the installed tree's (updateRootPath()).
    void loadEngineModules(const QString& installRoot);
    void shutdownMainWindow();
    // The windows go, then libobs, whose last lines report what was left.
    // The destructor does it; later calls do nothing.
    void shutdownEngine();
    // SIGTERM, SIGINT and SIGHUP quit through the normal close, on the GUI
    // thread, whatever window is up.
    bool quitOnSignals();
    void quitForSignal();
    // The window the host works in comes to the front (a second start).
    void bringToFront();
    // Whether a signal asked the program to end: a notice shown before the
    // main event loop ends with it, and the program must not go on.
    bool quittingForSignal() const { return quitSignalled; }

    config_t* GlobalConfig() const { return globalSettings; }
    // Writes global.ini; false (and logged) when it could not be saved.
    bool saveGlobalConfig();
    const char* graphicsModuleName() const;
    static const char* micSourceId() { return "wasapi_input_capture"; }
    static const char* desktopAudioSourceId() { return "wasapi_output_capture"; }

    bool notify(QObject* receiver, QEvent* event) override;

    ConfigFile globalSettings;
    QPointer<mainwindow> mainWindowRef;
    QPointer<loginwindow> loginWindowRef;

private:
    bool quitSignalled = false;
    bool openGlobalConfig();
    bool prepareEngineStart(std::string& moduleConfigPath);
    // Waits for libobs of the warm-up, if one runs; whether it came up.
    bool takeWarmedUpEngine();
    bool engineStarted = false;
    // The main window is being built, and a termination signal came meanwhile.
    bool buildingMainWindow = false;
    bool quitAfterBuild = false;
    bool engineModulesLoaded = false;
    // The warm-up hands libobs over as soon as it runs with our modules,
    // then goes on making the preview's shaders; it is joined at shutdown.
    std::thread engineWarmUp;
    std::future<bool> warmedUpEngine;
};
