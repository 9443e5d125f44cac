// What a user pays for QuorvelLive over libobs itself: the program's main
// window (engine set-up, preview, output handler) against a bare libobs
// program with no Qt (without a window, and drawing the canvas into a window
// of the preview's size), on the same 720p30 scene file (a picture and a text),
// streaming the same number of frames (x264 veryfast CBR 2500 kbps, AAC
// 160 kbps) to nginx-rtmp on 127.0.0.1, and idle. Every run is a process of
// its own, started from a fresh data folder and timed whole (user + system
// CPU from wait4); the runs of one round alternate the sides, and each
// round's order is rotated. Pin the bench with taskset to pin every run
// alike: the runs inherit its CPUs.
//
// Usage: taskset -c 4-7 bench/bin/bench_engine [rounds, default 5]
//        taskset -c 4-7 bench/bin/bench_engine load [pairs, default 5]
// The second form times opening scenes of 200, 2,000 and 5,000 text sources:
// from the start of the process to the scene loaded (bare) or to the main
// window holding its rows (the program); then saving the loaded scene (both
// sides) and moving the program's top row to the bottom.
// Not a test: run it by hand on a machine as quiet as you can get.

#include "BenchRun.h"
#include "RtmpServer.h"
#include "TestSupport.h"
#include "TextScene.h"

#include <QColor>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace quorvel::test;
using namespace engine_bench;

namespace {

struct Run {
    bool ok = false;
    double cpu = 0;  // whole process, user + system
    double wall = 0; // start to exit
    double firstFrame = 0; // process start to first frame, seconds; 0 when none
    double idleCpu = 0;
    double loaded = 0; // process start to the scene loaded, seconds
    double saved = 0; // the loaded scene written back to its file, seconds
    double reordered = 0; // the top row moved to the bottom (the program), seconds
};

struct Mode {
    const char* name;
    std::vector<std::string> args; // after the program; "<url>" is replaced
    bool bare;
    bool previewOff;
    int textSources = 0; // a scene of this many texts instead of the 720p one
};

// The contestants sit next to the driver, so a copied set of the three
// programs (an earlier build, say) runs as a set.
std::string binDir()
{
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string path(self, length > 0 ? size_t(length) : 0);
    return path.substr(0, path.rfind('/'));
}

std::string pictureSceneJson(const std::string& picture)
{
    return sceneFileJson(R"({"id":"image_source","versioned_id":"image_source","name":"picture","settings":{"file":")" +
                         picture + R"("}},)" + textSourceJson("text", "QuorvelLive 720p30", 72) + ",",
                     2, sceneItemJson("picture", 1, 0, 0) + "," + sceneItemJson("text", 2, 80, 560));
}

void writePicture(const std::string& path)
{
    QImage image(int(kWidth), int(kHeight), QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, kWidth, kHeight);
    gradient.setColorAt(0, QColor(30, 60, 140));
    gradient.setColorAt(1, QColor(200, 120, 40));
    painter.fillRect(image.rect(), gradient);
    painter.fillRect(160, 120, 480, 270, QColor(240, 200, 40));
    painter.end();
    image.save(QString::fromStdString(path));
}

void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream(path) << text;
}

// A fresh data folder holding the scene, the profile and global.ini, as the
// program leaves them after a sign-in on a first start. The output size is
// the settings' "1280x720" choice (OutputCType 3 on a 1920x1080 screen), not
// the default that follows the screen, which would have the program save a
// screen-sized output at every start.
std::string prepareDataFolder(const TempHome& home, const Mode& mode)
{
    const bool previewOff = mode.previewOff;
    const std::string data = home.dataFolder();
    const std::string picture = home.path() + "/picture.png";
    runCommand({"mkdir", "-p", data + "/basic/scenes", data + "/basic/profiles/Untitled"});
    const std::string scene = data + "/basic/scenes/Default.json";
    if (mode.textSources > 0) {
        writeFile(scene, textSceneJson(mode.textSources, int(kWidth), int(kHeight)));
    } else {
        writePicture(picture);
        writeFile(scene, pictureSceneJson(picture));
    }
    writeFile(data + "/basic/profiles/Untitled/basic.ini",
              "[Video]\nBaseCX=1280\nBaseCY=720\nOutputCX=1280\nOutputCY=720\nOutputCType=3\nFPSType=1\nFPSInt=30\n"
              "[Audio]\nSampleRate=48000\n[SimpleOutput]\nVBitrate=2500\nABitrate=160\n");
    writeFile(data + "/global.ini",
              std::string("[BasicWindow]\nPreviewEnabled=") + (previewOff ? "false" : "true") + "\n");
    return scene;
}

Run runOnce(const Mode& mode, const std::string& url)
{
    TempHome home;
    const std::string scene = prepareDataFolder(home, mode);
    std::vector<std::string> argv = {binDir() + (mode.bare ? "/bench_engine_bare" : "/bench_engine_window")};
    for (const std::string& arg : mode.args)
        argv.push_back(arg == "<url>" ? url : arg == "<scene>" ? scene : arg == "<modules>" ? stageDir() : arg);

    int out[2];
    if (pipe(out) != 0)
        return {};
    const uint64_t start = monotonicNs();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        std::vector<char*> args;
        for (std::string& arg : argv)
            args.push_back(arg.data());
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(out[1]);
    std::string text;
    char buffer[512];
    for (ssize_t got; (got = read(out[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, size_t(got));
    close(out[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    Run run;
    run.wall = double(monotonicNs() - start) / 1e9;
    run.cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
              double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    std::istringstream lines(text);
    std::string key;
    while (lines >> key) {
        if (key == "first-frame-ns") {
            unsigned long long ns = 0;
            lines >> ns;
            run.firstFrame = double(ns - start) / 1e9;
        } else if (key == "loaded-ns") {
            unsigned long long ns = 0;
            lines >> ns;
            run.loaded = double(ns - start) / 1e9;
        } else if (key == "saved-s") {
            lines >> run.saved;
        } else if (key == "reordered-s") {
            lines >> run.reordered;
        } else if (key == "idle-cpu-s") {
            lines >> run.idleCpu;
        }
    }
    if (!run.ok)
        std::fprintf(stderr, "%s failed (status %d): %s\n", mode.name, status, text.c_str());
    return run;
}

struct Spread {
    double min = 0, median = 0, max = 0;
    size_t count = 0;
};

Spread spread(std::vector<double> values)
{
    Spread result;
    values.erase(std::remove_if(values.begin(), values.end(), [](double v) { return !(v > 0); }), values.end());
    if (values.empty())
        return result;
    std::sort(values.begin(), values.end());
    result.count = values.size();
    result.min = values.front();
    result.max = values.back();
    const size_t mid = values.size() / 2;
    result.median = values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
    return result;
}

void printRatio(const char* what, const std::vector<double>& ratios)
{
    const Spread s = spread(ratios);
    std::printf("%s: median %.3f (min %.3f, max %.3f, %zu pairs)\n", what, s.median, s.min, s.max, s.count);
}

void printValue(const char* what, const std::vector<double>& values, const char* unit)
{
    const Spread s = spread(values);
    std::printf("%s: median %.3f %s (min %.3f, max %.3f, %zu runs)\n", what, s.median, unit, s.min, s.max, s.count);
}

std::vector<double> pairedRatios(const std::vector<Run>& top, const std::vector<Run>& bottom, double Run::*member)
{
    std::vector<double> values;
    for (size_t i = 0; i < top.size() && i < bottom.size(); ++i)
        values.push_back(top[i].ok && bottom[i].ok && bottom[i].*member > 0 ? top[i].*member / bottom[i].*member
                                                                              : 0.0);
    return values;
}

// Opening a large scene: each pair runs both sides on the same scene file,
// the side that goes first alternating.
int benchLoad(int pairs)
{
    XvfbServer xvfb;
    const int sizes[] = {200, 2000, 5000};
    std::map<int, std::pair<std::vector<Run>, std::vector<Run>>> runs;
    for (const int size : sizes) {
        const Mode bare = {"bare load", {"load", "<scene>", "<modules>"}, true, false, size};
        const Mode window = {"window load", {"load", "<modules>"}, false, false, size};
        for (int pair = 0; pair < pairs; ++pair) {
            Run bareRun, windowRun;
            if (pair % 2) {
                windowRun = runOnce(window, "");
                bareRun = runOnce(bare, "");
            } else {
                bareRun = runOnce(bare, "");
                windowRun = runOnce(window, "");
            }
            std::fprintf(stderr, "%d sources, pair %d: bare %.3f s, QuorvelLive %.3f s\n", size, pair + 1,
                         bareRun.loaded, windowRun.loaded);
            runs[size].first.push_back(bareRun);
            runs[size].second.push_back(windowRun);
        }
    }
    std::printf("%d pairs per size; from the process start to the scene loaded (bare libobs) or to the main "
                "window with its rows (QuorvelLive); then the loaded scene saved to its file, and the program's "
                "top row moved to the bottom\n",
                pairs);
    const auto field = [&](bool bareSide, int size, double Run::*member) {
        std::vector<double> values;
        for (const Run& run : bareSide ? runs[size].first : runs[size].second)
            values.push_back(run.ok ? run.*member : 0.0);
        return values;
    };
    for (const int size : sizes) {
        const std::string what = std::to_string(size) + " text sources";
        printValue((what + ", bare libobs, load").c_str(), field(true, size, &Run::loaded), "s");
        printValue((what + ", QuorvelLive, load").c_str(), field(false, size, &Run::loaded), "s");
        printValue((what + ", bare libobs, save").c_str(), field(true, size, &Run::saved), "s");
        printValue((what + ", QuorvelLive, save").c_str(), field(false, size, &Run::saved), "s");
        printValue((what + ", QuorvelLive, top row to the bottom").c_str(), field(false, size, &Run::reordered), "s");
    }
    // Linear work costs the same per source at every size.
    for (const int size : sizes) {
        std::vector<double> perThousand;
        for (double seconds : field(false, size, &Run::saved))
            perThousand.push_back(seconds * 1000.0 / size);
        printValue(("QuorvelLive save per 1,000 sources, at " + std::to_string(size)).c_str(), perThousand, "s");
    }
    for (const int size : sizes)
        printRatio((std::to_string(size) + " sources, save, QuorvelLive / bare").c_str(),
                   pairedRatios(runs[size].second, runs[size].first, &Run::saved));
    for (const int size : sizes)
        printRatio((std::to_string(size) + " sources, QuorvelLive / bare (target <= 1.5)").c_str(),
                   pairedRatios(runs[size].second, runs[size].first, &Run::loaded));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "load") == 0)
        return benchLoad(argc > 2 ? std::max(5, std::atoi(argv[2])) : 5);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    XvfbServer xvfb;
    RtmpServer rtmp;

    const std::vector<Mode> modes = {
        {"bare stream", {"stream", "<scene>", "<modules>", "<url>"}, true, false},
        {"bare stream with a preview", {"stream-preview", "<scene>", "<modules>", "<url>"}, true, false},
        {"window stream, preview on", {"stream", "<modules>", "<url>"}, false, false},
        {"window stream, preview off", {"stream", "<modules>", "<url>"}, false, true},
        {"bare idle", {"idle", "<scene>", "<modules>"}, true, false},
        {"bare idle with a preview", {"idle-preview", "<scene>", "<modules>"}, true, false},
        {"window idle, shown", {"idle", "<modules>"}, false, false},
        {"window idle, minimised", {"idle-minimised", "<modules>"}, false, false},
    };
    std::map<std::string, std::vector<Run>> runs;
    int streamNumber = 0;
    for (int round = 0; round < rounds; ++round) {
        // Rotate the order so that no side always follows the same one.
        for (size_t i = 0; i < modes.size(); ++i) {
            const Mode& mode = modes[(i + size_t(round)) % modes.size()];
            const Run run = runOnce(mode, rtmp.url() + "/run" + std::to_string(++streamNumber));
            std::fprintf(stderr, "round %d, %s: %.2f CPU-s in %.2f s (%.2f cores), first frame %.3f s, idle %.2f CPU-s\n",
                         round + 1, mode.name, run.cpu, run.wall, run.wall > 0 ? run.cpu / run.wall : 0.0,
                         run.firstFrame, run.idleCpu);
            runs[mode.name].push_back(run);
        }
    }

    const auto field = [&](const char* mode, double Run::*member) {
        std::vector<double> values;
        for (const Run& run : runs[mode])
            values.push_back(run.ok ? run.*member : 0.0);
        return values;
    };
    const auto ratios = [&](const char* mode, const char* base, double Run::*member) {
        return pairedRatios(runs[mode], runs[base], member);
    };
    std::printf("%d rounds; %d frames (%d s) of 1280x720 at %u fps per stream run; idle runs %d s after the "
                "first frame\n",
                rounds, kStreamFrames, kStreamFrames / int(kFps), kFps, kIdleSeconds);
    printValue("bare libobs stream, CPU", field("bare stream", &Run::cpu), "s");
    printValue("bare libobs stream with a preview, CPU", field("bare stream with a preview", &Run::cpu), "s");
    printValue("QuorvelLive stream with the preview, CPU", field("window stream, preview on", &Run::cpu), "s");
    printValue("QuorvelLive stream without the preview, CPU", field("window stream, preview off", &Run::cpu), "s");
    printValue("bare libobs first frame", field("bare stream", &Run::firstFrame), "s");
    printValue("bare libobs first preview frame", field("bare stream with a preview", &Run::firstFrame), "s");
    printValue("QuorvelLive first preview frame", field("window stream, preview on", &Run::firstFrame), "s");
    printValue("bare libobs idle, CPU", field("bare idle", &Run::idleCpu), "s");
    printValue("bare libobs idle with a preview, CPU", field("bare idle with a preview", &Run::idleCpu), "s");
    printValue("QuorvelLive idle shown, CPU", field("window idle, shown", &Run::idleCpu), "s");
    printValue("QuorvelLive idle minimised, CPU", field("window idle, minimised", &Run::idleCpu), "s");
    printRatio("stream CPU, preview on / bare", ratios("window stream, preview on", "bare stream", &Run::cpu));
    printRatio("stream CPU, preview on / bare with a preview",
               ratios("window stream, preview on", "bare stream with a preview", &Run::cpu));
    printRatio("stream CPU, preview off / bare", ratios("window stream, preview off", "bare stream", &Run::cpu));
    printRatio("first frame, QuorvelLive / bare",
               ratios("window stream, preview on", "bare stream", &Run::firstFrame));
    printRatio("first frame, QuorvelLive / bare with a preview",
               ratios("window stream, preview on", "bare stream with a preview", &Run::firstFrame));
    printRatio("idle CPU, shown / bare", ratios("window idle, shown", "bare idle", &Run::idleCpu));
    printRatio("idle CPU, shown / bare with a preview",
               ratios("window idle, shown", "bare idle with a preview", &Run::idleCpu));
    printRatio("idle CPU, minimised / bare", ratios("window idle, minimised", "bare idle", &Run::idleCpu));
    return 0;
}
