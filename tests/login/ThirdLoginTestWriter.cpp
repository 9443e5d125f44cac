// Stands in for "QuorvelLive data=<payload>" while the program isn't built:
// writes the payload into the login segment and waits until it is taken.

#include <QSharedMemory>
#include <QString>
#include <QThread>

#include <cstring>

int main(int argc, char** argv)
{
    if (argc != 2 || std::strncmp(argv[1], "data=", 5) != 0)
        return 2;
    const QByteArray payload = QString::fromUtf8(argv[1]).remove(QStringLiteral("data=")).toUtf8().left(2047);
    QSharedMemory segment(QStringLiteral("castrelthirdlogin"));
    if (segment.attach())
        segment.detach();
    if (!segment.create(2048))
        return 3;
    segment.lock();
    std::memcpy(segment.data(), payload.constData(), size_t(payload.size()));
    segment.unlock();
    for (;;) {
        segment.lock();
        const bool taken = static_cast<const char*>(segment.constData())[segment.size() - 1] == '0';
        segment.unlock();
        if (taken)
            return 0;
        QThread::msleep(5);
    }
}
