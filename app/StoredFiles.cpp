#include "StoredFiles.h"

#include <QFile>
#include <QTextCodec>
#include <QtDebug>

#include <obs.hpp>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace {

// libobs reads and writes a configuration file by the path it was opened
// with, and its writer doesn't look at what the disk did with the bytes: a
// full disk leaves an empty file that then replaces the good one. So the
// path libobs holds is a stand-in, a name in a folder of this process
// alone which, only while libobs reads or writes, is a link to a file in
// memory. The file itself is read by us and replaced by saveStoredFile.
class ConfigStandIn {
public:
    explicit ConfigStandIn(const std::string& path)
    {
        const std::string place = folder();
        if (!place.empty())
            link_ = place + "/" + std::to_string(std::hash<std::string>()(path)) + ".ini";
    }
    ~ConfigStandIn()
    {
        if (!link_.empty())
            ::unlink(link_.c_str());
        if (memory_ >= 0)
            ::close(memory_);
    }
    ConfigStandIn(const ConfigStandIn&) = delete;
    ConfigStandIn& operator=(const ConfigStandIn&) = delete;

    const std::string& path() const { return link_; }

    // Points the stand-in at a memory file holding content.
    bool fill(const std::string& content)
    {
        if (link_.empty())
            return false;
        memory_ = ::memfd_create("stored-config", MFD_CLOEXEC);
        if (memory_ < 0 || ::write(memory_, content.data(), content.size()) != ssize_t(content.size()))
            return false;
        ::unlink(link_.c_str());
        return ::symlink(("/proc/self/fd/" + std::to_string(memory_)).c_str(), link_.c_str()) == 0;
    }

    bool read(std::string& content) const
    {
        struct stat info {};
        if (memory_ < 0 || ::fstat(memory_, &info) != 0)
            return false;
        content.resize(size_t(info.st_size));
        return ::pread(memory_, content.data(), content.size(), 0) == ssize_t(content.size());
    }

private:
    // A folder of this process alone, found again by its name when it is
    // needed (a temporary-folder cleaner may have removed it meanwhile); it
    // goes with the process. In the user's runtime folder, else in /tmp.
    static std::vector<std::string> places()
    {
        std::vector<std::string> paths;
        const std::string name = "/quorvel-config-" + std::to_string(::geteuid()) + "-" + std::to_string(::getpid());
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        if (runtime && *runtime)
            paths.push_back(runtime + name);
        paths.push_back("/tmp" + name);
        return paths;
    }

    static std::string folder()
    {
        static const struct Cleanup {
            ~Cleanup()
            {
                for (const std::string& place : places())
                    ::rmdir(place.c_str());
            }
        } cleanup;
        for (const std::string& place : places()) {
            ::mkdir(place.c_str(), 0700);
            struct stat info {};
            if (::lstat(place.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid()
                && (info.st_mode & 077) == 0)
                return place;
        }
        qDebug("No private folder for reading and writing the settings files");
        return {};
    }

    std::string link_;
    int memory_ = -1;
};

// Stand-ins are made on the GUI thread; the lock keeps two from sharing a
// name should that ever change.
std::mutex standInMutex;

bool readWholeFile(const std::string& path, std::string& content)
{
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return false;
    content = bytes.toStdString();
    return true;
}

} // namespace

StoredFile checkStoredFile(const std::string& path)
{
    struct stat status = {};
    if (::stat(path.c_str(), &status) != 0)
        return StoredFile::Missing;
    if (S_ISREG(status.st_mode))
        return StoredFile::Regular;
    return keepStoredFileAside(path, S_ISDIR(status.st_mode) ? "A folder" : "Something other than a file").empty()
        ? StoredFile::Stuck
        : StoredFile::KeptAside;
}

bool storedFileReadable(const std::string& path)
{
    return checkStoredFile(path) == StoredFile::Regular;
}

std::string keepStoredFileAside(const std::string& path, const char* what)
{
    std::string aside = path + ".unreadable";
    struct stat status = {};
    for (int i = 1; ::lstat(aside.c_str(), &status) == 0; ++i)
        aside = path + ".unreadable-" + std::to_string(i);
    if (std::rename(path.c_str(), aside.c_str()) != 0) {
        qDebug("%s stands where %s belongs and could not be moved aside", what, path.c_str());
        return {};
    }
    qDebug("%s stood where %s belongs; kept as %s", what, path.c_str(), aside.c_str());
    return aside;
}

bool iniFileDamaged(const std::string& path)
{
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QByteArray bytes = file.readAll();
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    if (bytes.contains('\0'))
        return true;
    QTextCodec::ConverterState state;
    QTextCodec::codecForName("UTF-8")->toUnicode(bytes.constData(), bytes.size(), &state);
    if (state.invalidChars > 0)
        return true;
    for (QByteArray line : bytes.split('\n')) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(';') || line.startsWith('#') || line.contains('='))
            continue;
        if (line.startsWith('[') && line.endsWith(']'))
            continue;
        return true;
    }
    return false;
}

int openStoredConfig(ConfigFile& config, const std::string& path, int mode)
{
    config.Close();
    const StoredFile state = checkStoredFile(path);
    if (state == StoredFile::Stuck)
        return CONFIG_ERROR;
    bool present = state == StoredFile::Regular;
    if (present && iniFileDamaged(path)) {
        if (keepStoredFileAside(path, "A damaged file").empty())
            return CONFIG_ERROR;
        present = false;
    }
    std::string content;
    if (present) {
        if (!readWholeFile(path, content)) {
            qDebug("%s could not be read", path.c_str());
            return CONFIG_ERROR;
        }
    } else if (mode == CONFIG_OPEN_EXISTING) {
        return CONFIG_FILENOTFOUND;
    } else {
        // Created at once, as libobs would: the file shows that the data
        // folder was set up.
        saveStoredFile(path, {});
    }
    std::lock_guard<std::mutex> lock(standInMutex);
    ConfigStandIn standIn(path);
    if (!standIn.fill(content)) {
        qDebug("%s could not be opened: no place to read it from", path.c_str());
        return CONFIG_ERROR;
    }
    return config.Open(standIn.path().c_str(), CONFIG_OPEN_EXISTING);
}

bool saveStoredFile(const std::string& path, const std::string& content, const StoredFileWrite& how)
{
    std::string failure;
    if (replaceStoredFile(path, content, how, &failure))
        return true;
    qDebug("%s could not be saved and is left as it was: %s", path.c_str(), failure.c_str());
    return false;
}

bool saveStoredConfig(config_t* config, const std::string& path)
{
    if (!config)
        return false;
    std::string content;
    {
        std::lock_guard<std::mutex> lock(standInMutex);
        ConfigStandIn standIn(path);
        if (!standIn.fill({}) || config_save(config) != CONFIG_SUCCESS || !standIn.read(content)) {
            qDebug("%s could not be saved: its settings could not be written out", path.c_str());
            return false;
        }
    }
    return saveStoredFile(path, content);
}

bool saveStoredJson(obs_data_t* data, const std::string& path, bool privateFile,
                    const std::function<bool(obs_data_t*)>& whole)
{
    const char* json = data ? obs_data_get_json(data) : nullptr;
    if (!json) {
        qDebug("%s could not be saved: no JSON text", path.c_str());
        return false;
    }
    StoredFileWrite how;
    how.privateFile = privateFile;
    how.backupSuffix = ".bak";
    how.backupWhole = [&whole](const std::string& old) {
        OBSDataAutoRelease parsed = obs_data_create_from_json(old.c_str());
        return parsed && (!whole || whole(parsed));
    };
    return saveStoredFile(path, json, how);
}
