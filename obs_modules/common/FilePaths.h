#pragma once

// The folder a file chooser opens in: the one of the file chosen last.

#include <string>

namespace quorvel::obs {

inline std::string folderOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

} // namespace quorvel::obs
