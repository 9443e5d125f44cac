// The local update server: an installed tree published with make-version and
// fetched over HTTP from nginx on loopback, as the update client fetches it.

#include "FileTree.h"
#include "UpdateServer.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace quorvel::test;

namespace {

std::string md5Hex(const std::string& data)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr);
    static const char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 15];
    }
    return text;
}

struct Reply {
    int status = 0;
    std::string body;
};

Reply fetch(const std::string& url)
{
    TempDir dir("update-fetch");
    const std::string bodyFile = dir.path() + "/body";
    std::string status;
    runCommand({"curl", "-s", "-o", bodyFile, "-w", "%{http_code}", url}, &status);
    std::ifstream file(bodyFile, std::ios::binary);
    std::ostringstream body;
    body << file.rdbuf();
    return {std::atoi(status.c_str()), body.str()};
}

TEST(UpdateServer, ServesAPublishedVersion)
{
    TempDir installed("update-installed");
    const std::string root = installed.path();
    const std::map<std::string, std::string> files{
        {"Updater", "installer"},
        {"bin/64bit/QuorvelLive", "program"},
        {"bin/64bit/languages/qt_zh_CN.qm", std::string("\0\x01\x02 binary", 10)},
        {"data/obs-plugins/quorvel-text/two words.txt", ""},
    };
    for (const auto& [path, content] : files)
        writeFile(root + "/" + path, content);
    // Hidden entries are never part of an installation's file list.
    writeFile(root + "/.cache/x", "hidden folder");
    writeFile(root + "/bin/.lock", "hidden file");
    TempDir notes("update-notes");
    const std::string changes = notes.path() + "/changes.txt";
    writeFile(changes, "修复了若干问题\n\nfaster start\n");

    UpdateServer server;
    server.publish(root, "1.0.5", true, changes);

    EXPECT_EQ(fetch(server.baseUrl() + "/Version").body, "1.0.5\ntrue\n");
    EXPECT_EQ(fetch(server.baseUrl() + "/VersionInfo_1.0.5.txt").body, "修复了若干问题\n\nfaster start\n");

    // One line per file, sorted by path, each with the file's MD5.
    std::string manifest;
    for (const auto& [path, content] : files)
        manifest += path + "," + md5Hex(content) + "\n";
    const Reply fileInfo = fetch(server.baseUrl() + "/FileInfo_1.0.5.ini");
    EXPECT_EQ(fileInfo.status, 200);
    EXPECT_EQ(fileInfo.body, manifest);

    for (const auto& [path, content] : files) {
        std::string urlPath;
        for (const char c : path)
            urlPath += c == ' ' ? std::string("%20") : std::string(1, c);
        const Reply reply = fetch(server.baseUrl() + "/RunDir_1.0.5/" + urlPath);
        EXPECT_EQ(reply.status, 200) << path;
        EXPECT_EQ(reply.body, content) << path;
    }
    EXPECT_EQ(fetch(server.baseUrl() + "/RunDir_1.0.5/bin/.lock").status, 404);
    EXPECT_EQ(fetch(server.baseUrl() + "/FileInfo_1.0.6.ini").status, 404);

    // An optional version published over it replaces the Version file.
    server.publish(root, "1.0.6");
    EXPECT_EQ(fetch(server.baseUrl() + "/Version").body, "1.0.6\nfalse\n");
}

TEST(UpdateServer, RefusesAFileAManifestCannotList)
{
    TempDir installed("update-installed");
    writeFile(installed.path() + "/bin/a,b.dll", "comma");
    UpdateServer server;
    EXPECT_THROW(server.publish(installed.path(), "1.0.5"), std::runtime_error);
    EXPECT_FALSE(fs::exists(server.contentDir() + "/FileInfo_1.0.5.ini"));
}

// A tree installed with cmake --install names its own files: exactly those
// make up the version, whatever else shares the prefix.
TEST(UpdateServer, PublishesOnlyTheFilesTheInstallationOwns)
{
    const char* const kOwnedList = "share/quorvel-live/installed-files.txt";
    const struct {
        const char* name;
        std::string ownedList;
        std::optional<std::string> manifest; // none: refused
    } cases[] = {
        {"owned files", "Updater\nbin/64bit/QuorvelLive\n",
         "Updater," + md5Hex("installer") + "\nbin/64bit/QuorvelLive," + md5Hex("program") + "\n"},
        {"a listed file missing", "Updater\nbin/64bit/QuorvelLive\nbin/64bit/gone.so\n", std::nullopt},
        {"a path leaving the root", "Updater\n../outside.txt\n", std::nullopt},
        {"an absolute path", "Updater\n/etc/hostname\n", std::nullopt},
    };
    UpdateServer server;
    for (const auto& c : cases) {
        TempDir prefix("update-prefix");
        writeTree(prefix.path(), {{"Updater", "installer"},
                                  {"bin/64bit/QuorvelLive", "program"},
                                  {"bin/other-tool", "another program"},
                                  {"share/applications/quorvel-live.desktop", "this machine's launcher"},
                                  {kOwnedList, c.ownedList}});
        fs::remove(server.contentDir() + "/FileInfo_2.0.0.ini");
        if (c.manifest) {
            server.publish(prefix.path(), "2.0.0");
            EXPECT_EQ(fetch(server.baseUrl() + "/FileInfo_2.0.0.ini").body, *c.manifest) << c.name;
            EXPECT_EQ(fetch(server.baseUrl() + "/RunDir_2.0.0/bin/other-tool").status, 404) << c.name;
        } else {
            EXPECT_THROW(server.publish(prefix.path(), "2.0.0"), std::runtime_error) << c.name;
            EXPECT_FALSE(fs::exists(server.contentDir() + "/FileInfo_2.0.0.ini")) << c.name;
        }
    }
}

} // namespace
