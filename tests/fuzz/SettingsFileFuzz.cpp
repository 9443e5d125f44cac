// The settings file settings.ini: "name=value" lines, comments and blank
// lines. Every setting read is one line of the file as the user wrote it,
// without the blanks around it; written back one per line, the settings
// read the same.

#include "FuzzPromise.h"
#include "QuorvelSettings.h"

#include <cctype>
#include <cstddef>
#include <cstdint>

namespace {

bool isTrimmedText(const std::string& text)
{
    const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    return text.find('\0') == std::string::npos && text.find('\n') == std::string::npos &&
           (text.empty() || (!blank(text.front()) && !blank(text.back())));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::map<std::string, std::string> settings = quorvel::settings::readSettingsText(text);

    size_t lines = 0;
    for (char c : text)
        lines += c == '\n';
    FUZZ_PROMISE(settings.size() <= lines + 1, "no more settings than the file has lines");
    std::string written;
    for (const auto& [name, value] : settings) {
        FUZZ_PROMISE(isTrimmedText(name) && isTrimmedText(value),
                     "names and values are text of one line, without the blanks around them");
        FUZZ_PROMISE(name.find('=') == std::string::npos && (name.empty() || name.front() != '#'),
                     "a name is what stands before the line's first '=', never a comment");
        written += name + '=' + value + '\n';
    }
    FUZZ_PROMISE(quorvel::settings::readSettingsText(written) == settings,
                 "the settings written back one per line read the same");
    return 0;
}
