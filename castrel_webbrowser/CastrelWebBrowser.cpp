#include "CastrelWebBrowser.h"

#include "QuorvelSettings.h"
#include "ThirdLoginWatcher.h"

#include <QFile>
#include <QProcess>
#include <QUrl>
#include <QWidget>
#include <QtDebug>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <thread>
#include <vector>

using castrel::webbrowser::ThirdLoginWatcher;

namespace {

// The user's browser: the browserCommand setting when there is one (the
// page's address becomes its last argument), else the desktop's opener.
QStringList browserCommand(const QString& page)
{
    const QString setting = QString::fromStdString(quorvel::settings::text("browserCommand")).trimmed();
    QStringList command = setting.isEmpty() ? QStringList{QStringLiteral("xdg-open")} : QProcess::splitCommand(setting);
    if (!command.isEmpty())
        command << page;
    return command;
}

// The command as the log shows it: the page by its host only.
QString commandForLog(QStringList command, const QString& page)
{
    if (!command.isEmpty())
        command.last() = QUrl(page).host();
    return command.join(QLatin1Char(' '));
}

// Starts the command with the user's environment. Its end is awaited on a
// thread of its own: an opener that exits with an error found no browser,
// and the login still waiting for that page is told so, once.
bool openInBrowser(const QString& name, const QString& page, std::uint64_t generation,
                   const BrowserResultCallback& callback)
{
    const QStringList command = browserCommand(page);
    const QString shown = commandForLog(command, page);
    if (command.isEmpty()) {
        qWarning("%s：无法打开浏览器，浏览器命令为空", qUtf8Printable(name));
        return false;
    }
    std::vector<QByteArray> arguments;
    for (const QString& argument : command)
        arguments.push_back(QFile::encodeName(argument));
    std::vector<char*> argv;
    for (QByteArray& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    // The browser outlives a login window and a terminal's Ctrl-C: a session
    // of its own, no signal blocked or caught, nothing to read from us.
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t signalSet;
    sigemptyset(&signalSet);
    posix_spawnattr_setsigmask(&attributes, &signalSet);
    sigfillset(&signalSet);
    posix_spawnattr_setsigdefault(&attributes, &signalSet);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    const int result = posix_spawnp(&pid, argv.front(), &files, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&files);
    if (result != 0) {
        qWarning("%s：无法打开浏览器，命令 %s 无法启动：%s", qUtf8Printable(name), qUtf8Printable(shown),
                 std::strerror(result));
        return false;
    }
    std::thread([pid, name, shown, generation, callback] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0) {
            if (errno != EINTR)
                return;
        }
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
            return;
        const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        qWarning("%s：无法打开浏览器，命令 %s 以 %d 结束", qUtf8Printable(name), qUtf8Printable(shown), code);
        if (ThirdLoginWatcher::instance().stop(generation))
            callback(kBrowserNotOpened);
    }).detach();
    return true;
}

} // namespace

extern "C" int ShowBrowser(WId parent, const wchar_t* title, const ushort* url, BrowserResultCallback callback)
{
    const QString name = title ? QString::fromWCharArray(title) : QString();
    const QString page = url ? QString::fromUtf16(url) : QString();
    ThirdLoginWatcher& watcher = ThirdLoginWatcher::instance();
    watcher.stop();
    if (page.isEmpty() || !callback) {
        qWarning("%s：没有登录页面地址", qUtf8Printable(name));
        return -1;
    }

    const auto generation = watcher.start([callback](const std::string& payload) {
        const std::string text = "data=" + payload;
        callback(text.c_str());
    });

    // Provider pages carry no secrets, but only the host is worth a log line.
    qDebug("%s：打开登录页面 %s", qUtf8Printable(name), qUtf8Printable(QUrl(page).host()));
    if (!openInBrowser(name, page, generation, callback)) {
        watcher.stop(generation);
        return -1;
    }

    // A closed login window has nobody left to sign in.
    if (QWidget* window = QWidget::find(parent)) {
        QObject::connect(window, &QObject::destroyed, [generation] {
            ThirdLoginWatcher::instance().stop(generation);
        });
    }
    return 0;
}
