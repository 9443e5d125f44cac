// castrel-sim: the Quorvel platform on this machine, for the demo and the
// tests. Serves the platform's HTTP calls, the chat server and a control
// endpoint, all on 127.0.0.1, from a scenario file.

#include "ChatServer.h"
#include "ControlServer.h"
#include "PlatformServer.h"
#include "SimState.h"

#include <google/protobuf/util/json_util.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

namespace {

// The defaults hold for options not given; only the scenario has none, and parse refuses to go on
// without it.
struct Options {
    int httpPort = 18080;
    int chatPort = 8081;
    int controlPort = 18081;
    std::string scenario;
    std::string rtmpBase = "rtmp://127.0.0.1:1935/live";
};

void usage()
{
    std::cerr << "usage: castrel-sim --scenario FILE [--http-port N] [--chat-port N]\n"
                 "                   [--control-port N] [--rtmp-base rtmp://HOST:PORT/APP]\n"
                 "A port of 0 picks a free one; the ports in use are printed as\n"
                 "\"castrel-sim http=N chat=N control=N\".\n";
}

// Takes the arguments in pairs of name and value, so an option at the end without its value fails,
// as does an unknown name. Of a repeated option the last value counts.
bool parse(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (i + 1 >= argc)
            return false;
        const std::string value = argv[++i];
        if (name == "--scenario")
            options.scenario = value;
        else if (name == "--rtmp-base")
            options.rtmpBase = value;
        else if (name == "--http-port")
            options.httpPort = std::atoi(value.c_str());
        else if (name == "--chat-port")
            options.chatPort = std::atoi(value.c_str());
        else if (name == "--control-port")
            options.controlPort = std::atoi(value.c_str());
        else
            return false;
    }
    // Trailing slashes go, so a base ending in "live//" becomes the same as one ending in "live".
    while (!options.rtmpBase.empty() && options.rtmpBase.back() == '/')
        options.rtmpBase.pop_back();
    return !options.scenario.empty();
}

bool loadScenario(const std::string& path, castrel_sim::Scenario& scenario)
{
    std::ifstream file(path);
    if (!file) {
        std::cerr << "castrel-sim: cannot read " << path << "\n";
        return false;
    }
    std::stringstream text;
    text << file.rdbuf();
    // Fields the message doesn't know are an error by default, so a misspelt name in the scenario
    // is reported and not skipped.
    const auto status = google::protobuf::util::JsonStringToMessage(text.str(), &scenario);
    if (!status.ok()) {
        std::cerr << "castrel-sim: " << path << ": " << status.ToString() << "\n";
        return false;
    }
    return true;
}

// Gives the port bound or -1: bind_to_any_port returns the number it picked, bind_to_port only
// whether it succeeded.
int bindHttp(httplib::Server& server, int port)
{
    if (port == 0)
        return server.bind_to_any_port("127.0.0.1");
    return server.bind_to_port("127.0.0.1", port) ? port : -1;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!parse(argc, argv, options)) {
        usage();
        return 2;
    }
    castrel_sim::Scenario scenario;
    if (!loadScenario(options.scenario, scenario))
        return 1;

    // SIGTERM and SIGINT end the simulator; every thread leaves them blocked
    // so that the main thread receives them with sigwait.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    // Blocked before the server threads start, because a new thread inherits the mask of the one
    // that creates it.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // Writing to a connection the client has closed then fails with an error and doesn't end the
    // process.
    std::signal(SIGPIPE, SIG_IGN);

    // Declared before the servers whose routes use it, so it is destroyed after them.
    castrel_sim::SimState state(std::move(scenario), options.rtmpBase);
    httplib::Server platform;
    httplib::Server control;
    castrel_sim::addPlatformRoutes(platform, state);

    std::unique_ptr<castrel_sim::ChatServer> chat;
    try {
        chat = std::make_unique<castrel_sim::ChatServer>(state,
                                                         static_cast<unsigned short>(options.chatPort));
    } catch (const std::exception& error) {
        std::cerr << "castrel-sim: chat port " << options.chatPort << ": " << error.what() << "\n";
        return 1;
    }
    castrel_sim::addControlRoutes(control, state, *chat);

    // Both ports are bound before either HTTP thread starts, so the numbers picked for 0 can be
    // printed and a failure can simply return.
    const int httpPort = bindHttp(platform, options.httpPort);
    const int controlPort = bindHttp(control, options.controlPort);
    if (httpPort <= 0 || controlPort <= 0) {
        std::cerr << "castrel-sim: cannot listen on the HTTP or control port\n";
        return 1;
    }
    chat->start();
    std::thread platformThread([&] { platform.listen_after_bind(); });
    std::thread controlThread([&] { control.listen_after_bind(); });

    std::printf("castrel-sim http=%d chat=%d control=%d\n", httpPort, chat->port(), controlPort);
    // Into a pipe stdout is fully buffered, and a program that waits for this line would not see
    // it without the flush.
    std::fflush(stdout);

    int signal = 0;
    sigwait(&stopSignals, &signal);

    // First wake the handlers that wait in delay, or the joins could last as long as their delays.
    // The control server ends before the chat server, which its routes use.
    state.shutDown();
    control.stop();
    platform.stop();
    controlThread.join();
    platformThread.join();
    chat->stop();
    return 0;
}
