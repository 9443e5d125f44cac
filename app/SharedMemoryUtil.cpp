#include "SharedMemoryUtil.h"

#include <QByteArray>
#include <QSharedMemory>

#include <algorithm>
#include <cstring>

SharedMemoryUtil::SharedMemoryUtil()
    : SharedMemoryUtil(QStringLiteral("castrelthirdlogin"))
{
}

SharedMemoryUtil::SharedMemoryUtil(const QString& key)
    : key(key)
    , segment(new QSharedMemory(key))
{
}

SharedMemoryUtil::~SharedMemoryUtil()
{
    delete segment;
}

bool SharedMemoryUtil::writeData(const QString& text)
{
    written = text.toUtf8().left(kSegmentSize - 1);
    // Nothing to hand over: a reader would never take an empty payload, so
    // waiting for it would never end.
    if (written.isEmpty())
        return true;

    // A segment left behind by a process that died is released by the last
    // detach, so attaching and letting go clears it. One that a live writer
    // still holds (its payload never taken) survives, and this hand-over
    // takes it over instead of failing behind it.
    if (segment->attach())
        segment->detach();
    if (!segment->create(kSegmentSize, QSharedMemory::ReadWrite)
        && (segment->error() != QSharedMemory::AlreadyExists || !segment->attach(QSharedMemory::ReadWrite)))
        return false;
    if (segment->size() < written.size() + 1 || !segment->lock()) {
        segment->detach();
        return false;
    }
    char* data = static_cast<char*>(segment->data());
    std::memset(data, 0, size_t(segment->size()));
    std::memcpy(data, written.constData(), size_t(written.size()));
    segment->unlock();
    return true;
}

bool SharedMemoryUtil::isPending()
{
    if (!segment->isAttached())
        return false;
    if (!segment->lock())
        return true;
    const char* data = static_cast<const char*>(segment->constData());
    const int size = segment->size();
    const bool consumed = data[size - 1] == kConsumedMarker;
    // The reader clears the payload as it takes it; a later writer puts its own.
    const bool ours = std::memcmp(data, written.constData(), size_t(written.size())) == 0
        && data[written.size()] == '\0';
    segment->unlock();
    return !consumed && ours;
}

QString SharedMemoryUtil::errorString() const
{
    return segment->errorString();
}
