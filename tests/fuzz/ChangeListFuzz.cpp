// The update server's change list: one row per line, shown as it is. Every
// line becomes exactly one row and nothing else does: a row holds no line
// end, and the rows written back one per line are the list again.

#include "ChangeList.h"
#include "FuzzPromise.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const QStringList rows = readChangeList(body);

    const int lineEnds = body.count('\n');
    const int lines = lineEnds + (body.isEmpty() || body.endsWith('\n') ? 0 : 1);
    FUZZ_PROMISE(rows.size() == lines, "one row per line, the last one without its line end included");
    for (const QString& row : rows)
        FUZZ_PROMISE(!row.contains(QLatin1Char('\n')), "a row holds no line end");

    // Text that reads back as it came (valid UTF-8 without CR) is the rows.
    if (!body.contains('\r') && QString::fromUtf8(body).toUtf8() == body) {
        QByteArray written;
        for (const QString& row : rows)
            written += row.toUtf8() + '\n';
        if (!body.endsWith('\n') && !written.isEmpty())
            written.chop(1);
        FUZZ_PROMISE(written == body, "the rows written one per line are the list again");
    }
    return 0;
}
