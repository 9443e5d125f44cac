#include "LoginApi.h"

#include <QCoreApplication>
#include <QObject>
#include <QtConcurrent>

AccountInfo currentAccount;
std::string primaryPushUrl;
std::string secondaryPushUrl;

void postToGuiThread(std::function<void()> functor)
{
    QObject signalSource;
    QObject::connect(&signalSource, &QObject::destroyed, QCoreApplication::instance(), std::move(functor),
                     Qt::QueuedConnection);
}

namespace LoginApi {

AccountInfo GetCurrentAccount()
{
    return currentAccount;
}

// Until the platform client library is wired in, going live is refused the
// way a dropped connection is.
void GoToLive(const std::string&, const std::string&, const std::string&, ResultCallback done)
{
    QtConcurrent::run([done = std::move(done)] {
        done(ConnectionLostCode, "服务端连接出现问题，请稍后重试");
    });
}

void FetchAvatar(const std::string&, std::function<void(QByteArray)> done)
{
    done(QByteArray());
}

} // namespace LoginApi
