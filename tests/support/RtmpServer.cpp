/*
 * Writes an nginx configuration into a temporary folder, runs nginx on it as a child process and
 * reads results back from its recordings and log. The constructor writes the configuration once
 * and starts the server; stop() and start() can then take it down and bring it back on the same
 * port with the same folder. Arrivals are judged from the log text and the recordings folder,
 * without asking the server.
 */
#include "RtmpServer.h"

#include "FileTree.h"
#include "Loopback.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace quorvel::test {

RtmpServer::RtmpServer(Publishing publishing) : port_(freeTcpPort())
{
    const std::string dir = dir_.path();
    fs::create_directories(dir + "/recordings");
    fs::create_directories(dir + "/logs");
    std::ofstream config(dir + "/nginx.conf");
    // Without a daemon or a master process, nginx stays the very child that was launched, so
    // running() and stop() on process_ act on the server itself.
    config << "load_module /usr/lib/nginx/modules/ngx_rtmp_module.so;\n"
              "daemon off;\n"
              "master_process off;\n"
              "worker_processes 1;\n"
              "pid "
           << dir << "/nginx.pid;\n"
           << "error_log " << dir << "/logs/error.log info;\n"
           << "events { worker_connections 64; }\n"
              "rtmp {\n"
              "    server {\n"
              "        listen 127.0.0.1:"
           << port_ << ";\n"
           << "        application live {\n"
              "            live on;\n"
           << (publishing == RefusesPublishes ? "            deny publish all;\n" : "")
           << "            record all;\n"
              "            record_path "
           << dir << "/recordings;\n"
           << "            record_unique on;\n"
              "        }\n"
              "    }\n"
              "}\n";
    // Closing writes out the buffered text, which nginx must find complete when it starts.
    config.close();
    start();
}

RtmpServer::~RtmpServer()
{
    stop();
}

std::string RtmpServer::url() const
{
    return "rtmp://127.0.0.1:" + std::to_string(port_) + "/live";
}

// Does nothing while a process is held, so a repeated call is harmless.
void RtmpServer::start()
{
    if (process_)
        return;
    const std::string dir = dir_.path();
    process_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"nginx", "-p", dir, "-c", dir + "/nginx.conf", "-e", dir + "/logs/error.log"},
        std::map<std::string, std::string>{}, dir + "/logs/nginx.out");
    // Waiting ends early if nginx exits. The second running() check is needed because the port may
    // accept connections while this nginx has already gone.
    if (!waitUntil([&] { return loopbackAccepts(port_) || !process_->running(); }, 10000ms) || !process_->running()) {
        const std::string log = errorLog();
        process_.reset();
        throw std::runtime_error("nginx-rtmp did not start: " + log);
    }
}

void RtmpServer::stop()
{
    if (!process_)
        return;
    process_->stop();
    process_.reset();
}

std::vector<std::string> RtmpServer::recordings() const
{
    std::vector<fs::directory_entry> files;
    for (const auto& entry : fs::directory_iterator(dir_.path() + "/recordings"))
        if (entry.path().extension() == ".flv")
            files.push_back(entry);
    // A directory iterator gives its entries in no fixed order.
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
        return a.path().filename().string() < b.path().filename().string();
    });
    std::vector<std::string> paths;
    for (const auto& entry : files)
        paths.push_back(entry.path().string());
    return paths;
}

// Counts the log's publish lines, which nginx writes at the info level set in the configuration.
// nginx appends to its log, so the count carries on across a stop and start.
size_t RtmpServer::publishes() const
{
    const std::string log = errorLog();
    const std::string line = " publish: name=";
    size_t count = 0;
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + line.size()))
        ++count;
    return count;
}

bool RtmpServer::waitForPublishes(size_t count, std::chrono::milliseconds timeout) const
{
    // A publish can be logged before its file is there, so both are checked.
    return waitUntil([&] { return publishes() >= count && !recordings().empty(); }, timeout);
}

std::string RtmpServer::errorLog() const
{
    return readFile(dir_.path() + "/logs/error.log");
}

} // namespace quorvel::test
