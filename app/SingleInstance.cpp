/*
 * Gives one process a data folder through an flock and lets later starts reach it over a local
 * socket. The lock's outcome picks the role in claim(): the loser connects as a client and sends
 * the show request, the winner listens. Requests then arrive through the holder's event loop and
 * come out as showRequested.
 */
#include "SingleInstance.h"

#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QtDebug>

#include <sys/file.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kAskTimeoutMs = 2000;
const char* const kShowRequest = "show\n";

} // namespace

SingleInstance::SingleInstance(QObject* parent)
    : QObject(parent)
{
}

SingleInstance::~SingleInstance()
{
    // Closing the descriptor lets go of the flock; -1 means none is open.
    if (lockFd >= 0)
        ::close(lockFd);
}

SingleInstance::Claim SingleInstance::claim(const QString& folder)
{
    const QString lockPath = folder + QStringLiteral("/QuorvelLive.lock");
    const QString socketPath = folder + QStringLiteral("/QuorvelLive.socket");
    // Close-on-exec keeps a program started from here from inheriting the descriptor, and with it
    // a lock that would outlive this process.
    lockFd = ::open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lockFd < 0) {
        qDebug("Cannot open the lock %s: %s; other copies of the program are not kept out", qUtf8Printable(lockPath),
               std::strerror(errno));
        return Claim::Holder;
    }
    int locked;
    do {
        locked = ::flock(lockFd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    // Only this error means that another process holds the lock; other failures go on to the
    // Holder case below.
    if (locked != 0 && errno == EWOULDBLOCK) {
        ::close(lockFd);
        lockFd = -1;
        QLocalSocket running;
        running.connectToServer(socketPath);
        // Two waits of 2000 ms each can hold this start up for about 4 seconds. True means the
        // request was sent, not that a window came forward.
        const bool heard = running.waitForConnected(kAskTimeoutMs) && running.write(kShowRequest) > 0
                           && running.waitForBytesWritten(kAskTimeoutMs);
        running.disconnectFromServer();
        qDebug("QuorvelLive already runs for %s%s", qUtf8Printable(folder),
               heard ? ": it was asked to come to the front" : ", and did not answer");
        return heard ? Claim::Running : Claim::RunningUnheard;
    }
    if (locked != 0) {
        qDebug("Cannot lock %s: %s; other copies of the program are not kept out", qUtf8Printable(lockPath),
               std::strerror(errno));
        return Claim::Holder;
    }

    // A socket left by a holder that died is ours to replace.
    QLocalServer::removeServer(socketPath);
    server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(socketPath)) {
        qDebug("A later start can't bring this program forward: %s", qUtf8Printable(server->errorString()));
        // The lock still turns later starts away; they just get RunningUnheard.
        return Claim::Holder;
    }
    connect(server, &QLocalServer::newConnection, this, [this] {
        // One signal may stand for several waiting connections, so the queue is emptied.
        while (QLocalSocket* later = server->nextPendingConnection()) {
            connect(later, &QLocalSocket::disconnected, later, &QObject::deleteLater);
            connect(later, &QLocalSocket::readyRead, this, [this, later] {
                // Only the request itself: anything else on the socket is no request.
                if (later->readAll().startsWith(kShowRequest)) {
                    qDebug("A later start asked this program to come to the front");
                    emit showRequested();
                }
                later->disconnectFromServer();
            });
        }
    });
    return Claim::Holder;
}
