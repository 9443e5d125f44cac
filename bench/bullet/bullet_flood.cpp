// How late the GUI thread's event loop runs while the chat overlay takes a
// flood of lines: a 10 ms probe timer measures its own lateness, first with
// the overlay idle, then while lines arrive at a steady rate.
//
//     bench_bullet_flood [lines per second = 200] [seconds = 10]
//
// Runs on an X server of its own (Xvfb) with a private home; prints the
// figures and exits.

#include "BulletItem.h"
#include "BulletScreen.h"
#include "BulletSettings.h"
#include "TestSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFont>
#include <QTimer>

#include <util/config-file.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

using namespace quorvel::test;

namespace {

constexpr int kProbeMs = 10;

// Resident memory of this process in MiB.
double residentMiB()
{
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (!status)
        return 0;
    char line[256];
    long kib = 0;
    while (std::fgets(line, sizeof(line), status)) {
        if (std::sscanf(line, "VmRSS: %ld kB", &kib) == 1)
            break;
    }
    std::fclose(status);
    return kib / 1024.0;
}

struct Figures {
    double mean = 0;
    double p50 = 0;
    double p99 = 0;
    double max = 0;
};

Figures figuresOf(std::vector<double> lateness)
{
    Figures f;
    if (lateness.empty())
        return f;
    std::sort(lateness.begin(), lateness.end());
    double sum = 0;
    for (double value : lateness)
        sum += value;
    f.mean = sum / lateness.size();
    f.p50 = lateness[lateness.size() / 2];
    f.p99 = lateness[std::min(lateness.size() - 1, lateness.size() * 99 / 100)];
    f.max = lateness.back();
    return f;
}

// Runs the event loop for ms milliseconds with the probe timer going, calling
// tick at every probe, and returns how late each probe fired (ms).
std::vector<double> probe(int ms, const std::function<void(qint64 elapsedMs)>& tick)
{
    std::vector<double> lateness;
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(kProbeMs);
    QEventLoop loop;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        lateness.push_back(std::max(0.0, (now - last) / 1e6 - kProbeMs));
        last = now;
        tick(now / 1000000);
        if (now / 1000000 >= ms)
            loop.quit();
    });
    timer.start();
    loop.exec();
    return lateness;
}

void print(const char* what, const Figures& f)
{
    std::printf("%-28s mean %6.2f ms   p50 %6.2f ms   p99 %7.2f ms   max %7.2f ms\n", what, f.mean, f.p50, f.p99,
                f.max);
}

} // namespace

int main(int argc, char** argv)
{
    const int rate = argc > 1 ? std::atoi(argv[1]) : 200;
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 10;
    if (rate < 1 || seconds < 1) {
        std::fprintf(stderr, "usage: bench_bullet_flood [lines per second] [seconds]\n");
        return 2;
    }

    TempHome home;
    XvfbServer xvfb;
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    QApplication app(argc, argv);
    QFont::insertSubstitution(QStringLiteral("Microsoft YaHei"), QStringLiteral("Noto Sans CJK SC"));

    config_t* profile = nullptr;
    config_open_string(&profile, "");
    loadBulletSettings(profile);
    config_close(profile);
    setBulletEnabled(true);

    BulletScreen screen;
    screen.showScreen();

    probe(1000, [](qint64) {}); // the windows' first show and paints are not the overlay's steady state
    const Figures idle = figuresOf(probe(2000, [](qint64) {}));

    const double memoryBefore = residentMiB();
    int sent = 0;
    const int total = rate * seconds;
    const Figures flood = figuresOf(probe(seconds * 1000, [&](qint64 elapsedMs) {
        // Lines arrive at the steady rate, a few per probe, as posted chat would.
        const int due = std::min<qint64>(total, elapsedMs * rate / 1000);
        for (; sent < due; ++sent)
            screen.addBullet(QStringLiteral("用户%1: 弹幕 [点我] 第%1条 [鼓掌]").arg(sent));
    }));

    const QList<BulletItem*> items = screen.findChildren<BulletItem*>();

    std::printf("chat overlay flood: %d lines/s for %d s (%d lines)\n", rate, seconds, sent);
    print("event-loop lateness, idle", idle);
    print("event-loop lateness, flood", flood);
    std::printf("at the end: %d rows, %d lines still waiting; resident memory %.0f MiB -> %.0f MiB\n", screen.count(),
                int(items.size()) - screen.count(), memoryBefore, residentMiB());
    return 0;
}
