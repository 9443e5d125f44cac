// The chat overlay under floods of chat: how late the GUI thread's event
// loop runs (a 10 ms probe timer measures its own lateness) and how much
// resident memory the flood adds.
//
//     bench_bullet_flood                     both floods the overlay must bear:
//                                            200 lines/s for 60 s, 500 lines/s for 30 s
//     bench_bullet_flood <lines/s> <seconds> one flood
//
// Each flood runs in a process of its own, with a fresh private home (so a
// fresh data folder) and an X server of its own (Xvfb). The figures come
// last, one line each.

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
#include <string>
#include <vector>

#include <sys/resource.h>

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

// CPU time the calling thread has used, in seconds: what the overlay costs
// the GUI thread, however busy the machine is.
double threadCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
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

struct FloodResult {
    double p99 = -1;
    double growthMiB = 0;
};

// Runs one flood in a child process of this program and relays its report.
FloodResult runFlood(const char* self, int rate, int seconds)
{
    FloodResult result;
    const std::string command =
        "'" + std::string(self) + "' " + std::to_string(rate) + " " + std::to_string(seconds) + " 2>&1";
    std::FILE* child = ::popen(command.c_str(), "r");
    if (!child)
        return result;
    char line[512];
    while (std::fgets(line, sizeof(line), child)) {
        std::fputs(line, stdout);
        std::sscanf(line, "flood p99 delay: %lf ms", &result.p99);
        std::sscanf(line, "flood memory growth: %lf MiB", &result.growthMiB);
    }
    ::pclose(child);
    return result;
}

int runFloods(const char* self)
{
    const struct {
        int rate;
        int seconds;
    } floods[] = {{200, 60}, {500, 30}};
    FloodResult results[2];
    for (int i = 0; i < 2; ++i)
        results[i] = runFlood(self, floods[i].rate, floods[i].seconds);
    bool complete = true;
    for (int i = 0; i < 2; ++i) {
        std::printf("%d lines/s for %d s: event-loop p99 delay %.2f ms\n", floods[i].rate, floods[i].seconds,
                    results[i].p99);
        std::printf("%d lines/s for %d s: resident memory growth %.1f MiB\n", floods[i].rate, floods[i].seconds,
                    results[i].growthMiB);
        complete = complete && results[i].p99 >= 0;
    }
    return complete ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 1)
        return runFloods(argv[0]);
    const int rate = std::atoi(argv[1]);
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 10;
    if (rate < 1 || seconds < 1) {
        std::fprintf(stderr, "usage: bench_bullet_flood [<lines per second> <seconds>]\n");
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

    // The windows' first show and paints, and the first lines (which load the
    // fonts and the picture decoder) are not the overlay's steady state.
    const auto line = [](int i) { return QStringLiteral("用户%1: 弹幕 [点我] 第%1条 [鼓掌]").arg(i); };
    for (int i = 0; i < 8; ++i)
        screen.addBullet(line(-1 - i));
    probe(3000, [](qint64) {});
    const Figures idle = figuresOf(probe(2000, [](qint64) {}));

    const double memoryBefore = residentMiB();
    const double cpuBefore = threadCpuSeconds();
    int sent = 0;
    const int total = rate * seconds;
    const Figures flood = figuresOf(probe(seconds * 1000, [&](qint64 elapsedMs) {
        // Lines arrive at the steady rate, a few per probe, as posted chat would.
        const int due = std::min<qint64>(total, elapsedMs * rate / 1000);
        for (; sent < due; ++sent)
            screen.addBullet(line(sent));
    }));

    std::printf("chat overlay flood: %d lines/s for %d s (%d lines)\n", rate, seconds, sent);
    print("event-loop lateness, before", idle);
    print("event-loop lateness, flood", flood);
    const double memoryAfter = residentMiB();
    const double cpuShare = (threadCpuSeconds() - cpuBefore) / seconds;
    std::printf("at the end: %d rows, %d lines still waiting; resident memory %.0f MiB -> %.0f MiB\n", screen.count(),
                int(screen.waitingLines().size()), memoryBefore, memoryAfter);
    std::printf("flood p99 delay: %.2f ms\n", flood.p99);
    std::printf("GUI thread's CPU during the flood: %.0f %% of a core\n", cpuShare * 100);
    std::printf("flood memory growth: %.1f MiB\n", memoryAfter - memoryBefore);
    std::fflush(stdout);
    return 0;
}
