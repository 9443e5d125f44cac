#pragma once

// The update server's change list of a version, read without the update
// dialog, so that a fuzzer can take it alone: one row per line, a line
// ending at LF or CR LF, empty lines included.

#include <QByteArray>
#include <QStringList>

QStringList readChangeList(const QByteArray& body);
