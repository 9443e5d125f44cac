#include "StoredFiles.h"

#include <QFile>
#include <QTextCodec>
#include <QtDebug>

#include <sys/stat.h>

#include <cstdio>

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

int openStoredConfig(ConfigFile& config, const std::string& path)
{
    config.Close();
    switch (checkStoredFile(path)) {
    case StoredFile::Stuck:
        return CONFIG_ERROR;
    case StoredFile::Regular:
        if (iniFileDamaged(path) && keepStoredFileAside(path, "A damaged file").empty())
            return CONFIG_ERROR;
        break;
    default:
        break;
    }
    return config.Open(path.c_str(), CONFIG_OPEN_ALWAYS);
}
