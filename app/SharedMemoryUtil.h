#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class QSharedMemory;

// Hands a "data=" payload to another process through the shared-memory
// segment "castrelthirdlogin" (2048 bytes). The payload's UTF-8 bytes stand
// from byte 0, zero-terminated; at most 2047 of them, so the segment's last
// byte stays free for the reader's consumption marker '0'.
class SharedMemoryUtil : public QObject {
    Q_OBJECT

public:
    static constexpr int kSegmentSize = 2048;
    static constexpr char kConsumedMarker = '0';

    SharedMemoryUtil();
    explicit SharedMemoryUtil(const QString& key);
    ~SharedMemoryUtil() override;

    // Writes the payload into the segment, creating it, or taking over one
    // that an earlier hand-over still holds (its payload is replaced: only
    // the latest login counts). An empty payload hands nothing over and
    // writes nothing. False when the segment could not be made or opened.
    bool writeData(const QString& text);

    // True while the reader has neither marked the payload consumed nor a
    // later hand-over replaced it; false once there is nothing to wait for.
    bool isPending();

    QString errorString() const;

private:
    QString key;
    QSharedMemory* segment;
    QByteArray written; // the payload as it stands in the segment
};
