#include "Startup.h"

#include "LogFiles.h"
#include "LoginApi.h"
#include "ObsManager.h"
#include "Platform.h"
#include "SharedMemoryUtil.h"
#include "SingleInstance.h"
#include "UpdateStaging.h"
#include "alertdialog.h"

#include <QFile>
#include <QIcon>
#include <QThread>
#include <QThreadPool>
#include <QTranslator>
#include <QtDebug>

#include <cstdio>
#include <exception>
#include <memory>

namespace {

// How long the hand-over process sleeps between two looks at the marker.
constexpr unsigned long kHandOverPollMs = 5;
// Calls cancelled at the close end within about a second.
constexpr int kPendingCallsGraceMs = 5000;

// Start-up failures end the program without a window; the reason goes to
// the log (when the logs folder exists) and to standard error.
void reportStartupFailure(const char* failure)
{
    qDebug("%s", failure);
    std::fprintf(stderr, "QuorvelLive: %s (data folder %s)\n", failure, qPrintable(dataFolderPath()));
}

} // namespace

int handOverLoginData(const char* argument)
{
    const QString payload = QString::fromUtf8(argument).remove(QStringLiteral("data="));
    SharedMemoryUtil segment;
    if (!segment.writeData(payload)) {
        // Nobody could ever mark a segment we don't hold, so waiting would
        // never end.
        std::fprintf(stderr, "QuorvelLive: cannot pass the login data on: %s\n",
                     qPrintable(segment.errorString()));
        return -1;
    }
    while (segment.isPending())
        QThread::msleep(kHandOverPollMs);
    return -1;
}

int runApplication(int argc, char** argv)
{
    auto app = std::make_unique<ObsManager>(argc, argv);
    qInstallMessageHandler(logMessageHandler);
    if (!app->quitOnSignals())
        qDebug("Termination signals end the program without its teardown");

    int result = -1;
    try {
        const QString translation =
            QCoreApplication::applicationDirPath() + QStringLiteral("/languages/%1").arg(QStringLiteral("qt_zh_CN.qm"));
        auto* translator = new QTranslator(app.get());
        if (QFile::exists(translation)) {
            translator->load(translation);
            app->installTranslator(translator);
        }

        QApplication::setWindowIcon(QIcon(QStringLiteral(":/CastrelForZel/Resources/icon/liveZelTool.ico")));
        app->initUserData();
        // A notice of the last update may be up meanwhile; a termination
        // signal ends it, and the program with it. It comes before the
        // claim on the data folder: a program that waits for an installer at
        // work leaves only once the installer has started the new version,
        // and must not turn that one away meanwhile.
        if (finishInterruptedUpdate() || app->quittingForSignal())
            return 0;
        auto* instance = new SingleInstance(app.get());
        const SingleInstance::Claim claim = instance->claim(dataFolderPath());
        if (claim != SingleInstance::Claim::Holder) {
            std::fprintf(stderr, "QuorvelLive: already running for %s\n", qPrintable(dataFolderPath()));
            if (claim == SingleInstance::Claim::RunningUnheard) {
                alertdialog box;
                box.showMessage(QStringLiteral("QuorvelLive 已在运行"), nullptr, false);
            }
            return 0;
        }
        QObject::connect(instance, &SingleInstance::showRequested, app.get(), &ObsManager::bringToFront);
        app->warmUpEngine();
        app->showLoginWindow(true);
        result = app->exec();
        // The windows are gone: what still waits for a server (a sign-in, the
        // avatar) would hold the process until its time-out.
        LoginApi::CancelPendingCalls();
        QThreadPool::globalInstance()->waitForDone(kPendingCallsGraceMs);
    } catch (const char* failure) {
        reportStartupFailure(failure);
        result = -1;
    } catch (const std::exception& failure) {
        reportStartupFailure(failure.what());
        result = -1;
    } catch (...) {
        reportStartupFailure("start-up failed");
        result = -1;
    }
    app.reset();
    return result;
}
