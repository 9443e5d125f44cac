#pragma once

// The update server of a test: nginx serving a folder of its own over HTTP
// on a free loopback port, under /castrel/update, started with
// tools/update-server/serve and stopped with the object.

#include "TestSupport.h"

#include <memory>
#include <string>

namespace quorvel::test {

class UpdateServer {
public:
    UpdateServer();
    ~UpdateServer();
    UpdateServer(const UpdateServer&) = delete;
    UpdateServer& operator=(const UpdateServer&) = delete;

    int port() const { return port_; }
    // What the updateBaseUrl setting should be: http://127.0.0.1:<port>/castrel/update
    std::string baseUrl() const;
    // The folder served as the base URL.
    std::string contentDir() const { return folder_.path() + "/site"; }

    // Publishes an installed tree as a version (tools/update-server/make-version):
    // Version, VersionInfo_<v>.txt, FileInfo_<v>.ini and RunDir_<v>/.
    void publish(const std::string& installedRoot, const std::string& version, bool forced = false,
                 const std::string& changesFile = {});
    // Puts one file under the content folder as is (malformed replies,
    // altered files).
    void writeFile(const std::string& relativePath, const std::string& content);

private:
    TempDir folder_{"quorvel-update-server"};
    int port_ = 0;
    std::unique_ptr<ChildProcess> nginx_;
};

} // namespace quorvel::test
