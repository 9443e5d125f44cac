#pragma once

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

    // Creates the segment and writes the payload into it; false when the
    // segment could not be created (another hand-over holds it, or the
    // system refused).
    bool writeData(const QString& text);

    // True while the reader has not marked the payload consumed.
    bool isPending();

    QString errorString() const;

private:
    QString key;
    QSharedMemory* segment;
};
