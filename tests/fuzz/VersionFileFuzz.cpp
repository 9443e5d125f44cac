// The update server's Version file: line 1 the version, line 2 "true" when
// forced, further lines ignored. A version is only ever decimal numbers
// joined by dots, a refused file yields nothing, and what is read is what
// the server meant: written back in the server's layout it reads the same.

#include "FuzzPromise.h"
#include "VersionFile.h"

#include <QList>

#include <cstddef>
#include <cstdint>

namespace {

bool isVersionText(const QString& version)
{
    const QStringList parts = version.split(QLatin1Char('.'));
    for (const QString& part : parts) {
        if (part.isEmpty() || part.size() > 9)
            return false;
        for (QChar c : part) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
        }
    }
    return true;
}

QByteArray line(const QByteArray& body, int index)
{
    QByteArray text = body.split('\n').value(index);
    if (text.endsWith('\r'))
        text.chop(1);
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const VersionFile file = readVersionFile(body);

    if (!file.valid) {
        FUZZ_PROMISE(file.version.isEmpty() && !file.forced, "a refused file yields nothing");
        return 0;
    }
    FUZZ_PROMISE(file.forced == (body.count('\n') >= 1 && line(body, 1) == "true"),
                 "forced exactly when line 2 is \"true\"");
    FUZZ_PROMISE(isVersionText(file.version), "an accepted version is decimal numbers joined by dots");
    FUZZ_PROMISE(QString::fromUtf8(line(body, 0)).trimmed() == file.version,
                 "the version is line 1, nothing of another line");

    const QByteArray written = file.version.toUtf8() + (file.forced ? "\ntrue\n" : "\n");
    const VersionFile reread = readVersionFile(written);
    FUZZ_PROMISE(reread.valid && reread.version == file.version && reread.forced == file.forced,
                 "an accepted file written back in the server's layout reads the same");
    return 0;
}
