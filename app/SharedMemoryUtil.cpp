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
    // A segment left behind by a process that died is released by the last
    // detach, so attaching and letting go clears it; one that a live writer
    // still holds survives, and creating ours then fails.
    if (segment->attach())
        segment->detach();
    if (!segment->create(kSegmentSize, QSharedMemory::ReadWrite))
        return false;

    const QByteArray payload = text.toUtf8();
    if (!segment->lock())
        return false;
    char* data = static_cast<char*>(segment->data());
    const int room = segment->size() - 1;
    std::memset(data, 0, size_t(segment->size()));
    std::memcpy(data, payload.constData(), size_t(std::min(payload.size(), room)));
    segment->unlock();
    return true;
}

bool SharedMemoryUtil::isPending()
{
    if (!segment->isAttached() || segment->size() < 1)
        return true;
    if (!segment->lock())
        return true;
    const char marker = static_cast<const char*>(segment->constData())[segment->size() - 1];
    segment->unlock();
    return marker != kConsumedMarker;
}

QString SharedMemoryUtil::errorString() const
{
    return segment->errorString();
}
