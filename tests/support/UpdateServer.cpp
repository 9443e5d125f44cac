/*
 * Runs a test's own update server as a child process over a temporary content folder, and fills
 * that folder by running the make-version tool or by writing files directly. The constructor
 * returns only once the port accepts connections, so a test can fetch from baseUrl() at once. A
 * failed start or publish throws with the output collected so far.
 */
#include "UpdateServer.h"

#include "Loopback.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace quorvel::test {
namespace {

std::string script(const std::string& name)
{
    return sourceDir() + "/tools/update-server/" + name;
}

} // namespace

UpdateServer::UpdateServer()
    : port_(freeTcpPort())
{
    std::filesystem::create_directories(contentDir());
    nginx_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{script("serve"), "--foreground", folder_.path(), std::to_string(port_),
                                 contentDir()},
        std::map<std::string, std::string>{}, folder_.path() + "/serve.log");
    // The wait also ends when the child exits, so a bad start is reported at once instead of after
    // 20 seconds. running() is asked again because an open port alone doesn't prove that this
    // child is the one answering.
    if (!waitUntil([&] { return loopbackAccepts(port_) || !nginx_->running(); }, 20000ms) || !nginx_->running())
        throw std::runtime_error("update server did not start: " + nginx_->output());
}

UpdateServer::~UpdateServer()
{
    nginx_.reset();
}

std::string UpdateServer::baseUrl() const
{
    return "http://127.0.0.1:" + std::to_string(port_) + "/castrel/update";
}

void UpdateServer::publish(const std::string& installedRoot, const std::string& version, bool forced,
                           const std::string& changesFile)
{
    std::vector<std::string> argv{script("make-version")};
    if (forced)
        argv.push_back("--forced");
    if (!changesFile.empty()) {
        argv.push_back("--changes");
        argv.push_back(changesFile);
    }
    argv.insert(argv.end(), {installedRoot, contentDir(), version});
    std::string output;
    if (runCommand(argv, &output) != 0)
        throw std::runtime_error("make-version failed: " + output);
}

void UpdateServer::writeFile(const std::string& relativePath, const std::string& content)
{
    const std::filesystem::path path = std::filesystem::path(contentDir()) / relativePath;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

} // namespace quorvel::test
