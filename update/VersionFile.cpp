#include "VersionFile.h"

#include <QList>
#include <QRegularExpression>

VersionFile readVersionFile(const QByteArray& body)
{
    VersionFile file;
    QList<QByteArray> lines = body.split('\n');
    for (QByteArray& line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    file.version = QString::fromUtf8(lines.value(0)).trimmed();
    file.forced = lines.size() > 1 && lines[1] == "true";
    // Nine digits at most per number, so toLongLong can't overflow when versions are compared.
    static const QRegularExpression versionPattern(QStringLiteral("^\\d{1,9}(\\.\\d{1,9})*$"));
    if (!versionPattern.match(file.version).hasMatch())
        return VersionFile();
    file.valid = true;
    return file;
}
