#pragma once

// An installed version, the next one published on a local update server, and
// the private folders the update client and the installer use: the data
// folder with its staging folder, the temporary folder and the stand-in log.

#include "FileTree.h"
#include "TestSupport.h"
#include "UpdateServer.h"

#include <gtest/gtest.h>

#include <QString>

#include <map>
#include <optional>

class UpdateReceiver;

// A setting given through its environment variable until the end of the scope.
class ScopedSetting {
public:
    ScopedSetting(const char* name, const std::string& value);
    ~ScopedSetting();
    ScopedSetting(const ScopedSetting&) = delete;
    ScopedSetting& operator=(const ScopedSetting&) = delete;
    void set(const std::string& value);

private:
    const char* name_;
    std::optional<std::string> old_;
};

class InstalledVersion : public ::testing::Test {
protected:
    static const QString kVersion;

    void SetUp() override;
    void TearDown() override;

    std::string root() const;
    QString qRoot() const { return QString::fromStdString(root()); }
    std::string staging() const { return home_.dataFolder() + "/temp"; }
    std::string standInLog() const { return home_.path() + "/standin.log"; }
    // The installation with the given files besides its program, its
    // installer and its list of owned files.
    quorvel::test::FileTree installedTree(const quorvel::test::FileTree& files) const;
    // Writes that installation into a folder, with its list of owned files.
    void writeInstallation(const std::string& folder, const quorvel::test::FileTree& files) const;
    static constexpr const char* kOwnedList = "share/quorvel-live/installed-files.txt";

    // What the update dialog does from "start" to the end of the download:
    // fetch the manifest, verify the installation, stage the changed files.
    void stageUpdate(UpdateReceiver& dialog);

    quorvel::test::TempHome home_;
    quorvel::test::TempDir install_{"update-install"};
    quorvel::test::TempDir temp_{"update-tmp"};
    quorvel::test::UpdateServer server_;

    const quorvel::test::FileTree oldFiles_{{"bin/64bit/libcastrel.so", "old library"},
                                            {"bin/64bit/libold.so", "gone in the next version"},
                                            {"doc/readme.txt", "old readme"},
                                            {"data/keep.txt", "kept"}};
    const quorvel::test::FileTree newFiles_{{"bin/64bit/libcastrel.so", "new library"},
                                            {"doc/readme.txt", "new readme"},
                                            {"plugins/fx/data/effect.dat", std::string(100000, 'e')},
                                            {"data/keep.txt", "kept"}};
    const std::string changeList_ = "修复了推流断开的问题\n\n启动更快\n";

private:
    void setEnv(const std::string& name, const std::string& value);
    std::map<std::string, std::optional<std::string>> savedEnv_;
};
