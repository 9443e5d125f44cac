#pragma once

// The update server's Version file, read without anything else of the update
// client, so that a fuzzer can take it alone.

#include <QByteArray>
#include <QString>

// The server's Version file: line 1 the latest version, line 2 "true" when
// updating to it is forced. A file whose line 1 is no version is refused
// whole: not valid, no version and not forced.
struct VersionFile {
    bool valid = false; // line 1 is a version: decimal numbers joined by "."
    QString version;
    bool forced = false;
};
VersionFile readVersionFile(const QByteArray& body);
