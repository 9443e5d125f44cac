#pragma once

#include "CastrelCommonExport.h"

#include <spdlog/spdlog.h>

#include <string>

struct LogTestAccess;

// Keeps the settings of a log: its logger name, file name and size limits.
// Only the settings are kept; no file is opened and no logger is created.
class CASTREL_COMMON_EXPORT Log {
public:
    static void Initialize(const std::string& logName, const std::string& fileName,
                           unsigned int maxFileSize, unsigned int maxFileCount);

private:
    friend struct ::LogTestAccess;

    static std::string logName();
    static std::string fileName();
    static unsigned int maxFileSize();
    static unsigned int maxFileCount();

    static std::string _fileName;
    static std::string _logName;
    static unsigned int _maxFileCount;
    static unsigned int _maxFileSize;
};
