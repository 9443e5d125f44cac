#include "CastrelWebBrowser.h"

#include "QuorvelSettings.h"
#include "ThirdLoginWatcher.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QProcess>
#include <QUrl>
#include <QWidget>
#include <QtDebug>

using castrel::webbrowser::ThirdLoginWatcher;

namespace {

// The user's browser: the browserCommand setting when there is one (the
// page's address becomes its last argument), else the desktop's choice.
bool openInBrowser(const QString& page)
{
    const QString command = QString::fromStdString(quorvel::settings::text("browserCommand")).trimmed();
    if (!command.isEmpty()) {
        QStringList arguments = QProcess::splitCommand(command);
        if (arguments.isEmpty())
            return false;
        const QString program = arguments.takeFirst();
        arguments << page;
        return QProcess::startDetached(program, arguments);
    }
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return QDesktopServices::openUrl(QUrl(page, QUrl::TolerantMode));
    return QProcess::startDetached(QStringLiteral("xdg-open"), {page});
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
    if (!openInBrowser(page)) {
        qWarning("%s：无法打开浏览器", qUtf8Printable(name));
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
