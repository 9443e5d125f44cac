#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

// One program per data folder: two copies would both edit the same profile
// and scenes, and the last to save would win. The first start holds an
// flock on a file in the folder for its whole life (the kernel lets go of
// it however the process ends) and listens on a local socket beside it; a
// later start finds the lock taken, asks the running program through the
// socket to come to the front, and ends.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    explicit SingleInstance(QObject* parent = nullptr);
    ~SingleInstance() override;

    enum class Claim {
        Holder,         // this process has the folder
        Running,        // another program has it and was asked to come forward
        RunningUnheard, // another program has it and could not be reached
    };
    // Tries to take the folder (which must exist). A lock that can't be
    // made at all (a read-only folder) leaves the process the holder: it
    // would not run otherwise.
    Claim claim(const QString& folder);

signals:
    // A later start asked this program to come to the front.
    void showRequested();

private:
    int lockFd = -1;
    QLocalServer* server = nullptr;
};
