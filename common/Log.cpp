#include "Log.h"

std::string Log::_fileName;
std::string Log::_logName;
unsigned int Log::_maxFileCount = 0;
unsigned int Log::_maxFileSize = 0;

void Log::Initialize(const std::string& logName, const std::string& fileName,
                     unsigned int maxFileSize, unsigned int maxFileCount)
{
    // Assigning a string to itself is harmless, but the settings are
    // documented to leave a member passed as its own argument untouched.
    if (&logName != &_logName)
        _logName = logName;
    if (&fileName != &_fileName)
        _fileName = fileName;
    _maxFileSize = maxFileSize;
    _maxFileCount = maxFileCount;
}

std::string Log::logName() { return _logName; }
std::string Log::fileName() { return _fileName; }
unsigned int Log::maxFileSize() { return _maxFileSize; }
unsigned int Log::maxFileCount() { return _maxFileCount; }
