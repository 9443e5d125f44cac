// QuorvelLive's side of the engine bench: the application object starts
// libobs early as the program does before its login window, and opens the
// main window as it does after a sign-in (engine set-up, modules, profile,
// the scene file from the data folder) and the window's own output handler
// streams kStreamFrames frames to the given RTMP address; or the window
// stays up, not live, for kIdleSeconds, shown or minimised. Whatever
// global.ini says about the preview is what the window does. Or it only
// opens the main window and says when its source list holds the scene's rows.
//
// Usage: bench_engine_window stream <modules folder> <rtmp url>
//        bench_engine_window idle|idle-minimised|load <modules folder>

#include "BenchRun.h"
#include "FileManifest.h"
#include "ObsManager.h"
#include "OutputHandlers.h"
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include <QEventLoop>
#include <QPushButton>
#include <QTimer>

#include <util/base.h>

#include <atomic>
#include <cstring>
#include <functional>

using namespace engine_bench;

namespace {

std::atomic<uint64_t> firstFrameNs{0};

void markFirstFrame(void*, uint32_t, uint32_t)
{
    uint64_t none = 0;
    firstFrameNs.compare_exchange_strong(none, monotonicNs());
}

void quietLog(int, const char*, va_list, void*) {}

// Runs the event loop until the condition holds or the time is up; the loop
// sleeps between looks, so the waiting adds nothing to the program's cost.
bool runUntil(const std::function<bool()>& condition, int limitMs)
{
    if (condition())
        return true;
    QEventLoop loop;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        if (condition())
            loop.quit();
    });
    look.start(50);
    QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);
    loop.exec();
    return condition();
}

void watchFirstFrame(LiveQTDisplay* preview)
{
    const auto hook = [](LiveQTDisplay* display) {
        obs_display_add_draw_callback(display->GetDisplay(), markFirstFrame, nullptr);
    };
    QObject::connect(preview, &LiveQTDisplay::DisplayCreated, preview, hook);
    if (preview->GetDisplay())
        hook(preview);
}

int stream(mainwindow* window, const char* url)
{
    // No chat server runs here; a box that says so is declined.
    QTimer decline;
    QObject::connect(&decline, &QTimer::timeout, [] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* cancel = modal ? modal->findChild<QPushButton*>(QStringLiteral("cancelButton")) : nullptr)
            cancel->click();
    });
    decline.start(500);
    window->UsePushUrl(url);
    // As after a granted go-live: the window keeps on air only a push it
    // asked for, and ends any other as soon as the output reports it.
    window->broadcast.request();
    window->broadcast.granted("1001");
    BasicOutputHandler* handler = window->outputHandler.get();
    if (!handler->BeginStream(window->GetStreamService()))
        return 3;
    obs_output_t* output = handler->streamOutput;
    const bool sent = runUntil([&] { return obs_output_get_total_frames(output) >= kStreamFrames; }, 120000);
    reportFramesSent(obs_output_get_total_frames(output));
    handler->EndStream();
    runUntil([&] { return !obs_output_active(output); }, 20000);
    return sent ? 0 : 4;
}

int idle(mainwindow* window, bool minimised)
{
    if (minimised)
        window->showMinimized();
    const double before = processCpuSeconds();
    runUntil([] { return false; }, kIdleSeconds * 1000);
    reportIdleCpu(processCpuSeconds() - before);
    return 0;
}

// The loaded scene written back to its file, and its top item moved to the
// bottom (libobs calls the window back on this thread, so the rows have
// moved when the call returns).
int saveAndReorder(mainwindow* window)
{
    uint64_t start = monotonicNs();
    window->SaveProjectNow();
    reportSaved(double(monotonicNs() - start) / 1e9);
    QListWidget* rows = window->ui->sources;
    OBSSceneItem top = window->GetSceneItemOfRow(rows->item(0));
    start = monotonicNs();
    obs_sceneitem_set_order(top, OBS_ORDER_MOVE_BOTTOM);
    reportReordered(double(monotonicNs() - start) / 1e9);
    return window->GetSceneItemOfRow(rows->item(rows->count() - 1)) == top ? 0 : 5;
}

} // namespace

int main(int argc, char** argv)
{
    const bool streaming = argc == 4 && std::strcmp(argv[1], "stream") == 0;
    const bool idleShown = argc == 3 && std::strcmp(argv[1], "idle") == 0;
    const bool idleMinimised = argc == 3 && std::strcmp(argv[1], "idle-minimised") == 0;
    const bool loadOnly = argc == 3 && std::strcmp(argv[1], "load") == 0;
    if (!streaming && !idleShown && !idleMinimised && !loadOnly) {
        std::fprintf(stderr, "usage: %s stream|idle|idle-minimised|load <modules folder> [rtmp url]\n", argv[0]);
        return 1;
    }
    int appArgc = 1;
    ObsManager app(appArgc, argv);
    app.initUserData();
    setUpdateRootForTests(QString::fromLocal8Bit(argv[2]));
    // As the program does before its login window.
    app.warmUpEngine();
    app.showMainWindow();
    base_set_log_handler(quietLog, nullptr);
    mainwindow* window = ObsManager::currentMainWindow();
    if (!window)
        return 2;
    if (loadOnly) {
        if (!runUntil([&] { return window->ui->sources->count() > 0; }, 600000))
            return 2;
        reportLoaded(monotonicNs());
        return saveAndReorder(window);
    }
    const bool previewWanted = config_get_bool(app.GlobalConfig(), "BasicWindow", "PreviewEnabled");
    watchFirstFrame(window->ui->preview);
    if (previewWanted) {
        if (!runUntil([] { return firstFrameNs.load() != 0; }, 20000))
            return 2;
        reportFirstFrame(firstFrameNs.load());
    } else if (!runUntil([&] { return window->ui->sources->count() > 0; }, 20000)) {
        return 2;
    }
    const int result = streaming ? stream(window, argv[3]) : idle(window, idleMinimised);
    if (obs_display_t* display = window->ui->preview->GetDisplay())
        obs_display_remove_draw_callback(display, markFirstFrame, nullptr);
    return result;
}
