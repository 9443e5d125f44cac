// One session of the program on the data folder the test prepared, as a
// process of its own (libobs starts once per process): sign in and remember
// the account, open the main window, add a text source named by the first
// argument, and quit by the window's close button ("window") or by SIGTERM
// ("signal"). Each message box's text is printed as "box: <text>".

#include "EngineWindowFixture.h"
#include "GoLiveTestSupport.h"
#include "SceneTestSupport.h"

#include "FileManifest.h"
#include "LogFiles.h"
#include "ObsManager.h"
#include "RememberedAccounts.h"
#include "TestSupport.h"
#include "mainwindow.h"

#include <QTimer>

#include <csignal>
#include <cstdio>
#include <string>

using namespace quorvel::test;

namespace {

bool signInAndRemember()
{
    AccountInfo account;
    account.Username = golive::kHostPhone;
    account.Password = golive::kHostPassword;
    account.AccountType = golive::kPhoneLoginType;
    int result = -1;
    LoginApi::GetInfoWithPwd(account, [&](const int& code, const std::string&) { result = code; });
    if (result != 0)
        return false;
    account.isrememberpwd = true;
    QMap<int, AccountInfo> accounts;
    rememberAccount(accounts, account);
    writeRememberedAccounts(rememberedAccountsPath(), accounts);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    const std::string text = argv[1];
    const bool bySignal = std::string(argv[2]) == "signal";

    ObsManager app(argc, argv);
    qInstallMessageHandler(logMessageHandler);
    app.initUserData();
    setUpdateRootForTests(QString::fromStdString(stageDir()));
    if (!signInAndRemember()) {
        std::printf("sign-in failed\n");
        return 3;
    }

    MessageLog boxes;
    mainwindow* window = openMainWindowWithEngine();
    if (!window)
        return 4;
    OBSDataAutoRelease settings = obs_data_create();
    obs_data_set_string(settings, "text", text.c_str());
    addSource(window, "text_ft2_source", text.c_str(), settings);
    // The save the new source asks for has run (and worked, or failed and
    // said so).
    gui::waitFor([&] { return !window->projectDirty || !boxes.texts.empty(); });

    if (bySignal) {
        app.quitOnSignals();
        QTimer::singleShot(0, [] { std::raise(SIGTERM); });
    } else {
        QTimer::singleShot(0, [window] { gui::click(gui::findChild(window, QStringLiteral("closeBtn"))); });
    }
    // A program that doesn't quit is ended here instead.
    QTimer::singleShot(60000, [&app] { app.exit(99); });
    const int result = app.exec();
    app.shutdownEngine();
    for (const std::string& box : boxes.texts)
        std::printf("box: %s\n", box.c_str());
    std::fflush(stdout);
    return result;
}
