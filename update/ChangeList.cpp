#include "ChangeList.h"

#include <QList>

QStringList readChangeList(const QByteArray& body)
{
    QList<QByteArray> lines = body.split('\n');
    if (lines.last().isEmpty())
        lines.removeLast(); // the line end of the last line starts no row
    QStringList rows;
    rows.reserve(lines.size());
    for (QByteArray& line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
        rows.append(QString::fromUtf8(line));
    }
    return rows;
}
