#pragma once

// The system's settings: every address it reaches, every time-out and every
// built-in key or password. Each setting has a default (pointing at the local
// demo servers on 127.0.0.1); a user overrides it in the settings file
//
//     $XDG_CONFIG_HOME/QuorvelCastrel/settings.ini   (else ~/.config/...)
//
// with lines "name=value" ('#' starts a comment), and a test overrides it
// with the environment variable QUORVEL_<NAME_IN_UPPER_SNAKE_CASE>, which
// wins over the file. QUORVEL_SETTINGS_FILE names another settings file.
//
// Secrets (keys, passwords) are settings too, never constants in the code,
// and are never logged.

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::settings {

// The value of a setting. Throws std::out_of_range for a name that isn't a
// setting: that is a fault in the code, not in the user's file.
std::string text(std::string_view name);

// The value as an integer; a value that doesn't parse gives the default.
long long integer(std::string_view name);

// The settings a settings file's text gives, by name: its "name=value"
// lines, without the blanks around name and value; a name given twice keeps
// its last value. Blank lines, '#' comments, lines without '=' and lines with
// a NUL byte (no text a user writes) give none.
std::map<std::string, std::string> readSettingsText(std::string_view text);

// Every known setting's name, for diagnostics and tests.
std::vector<std::string> names();

// The environment variable that overrides a setting.
std::string environmentName(std::string_view name);

// The settings file in use.
std::string filePath();

// Drops what was read, so the next look-up reads the file and the
// environment again (tests change both).
void reload();

} // namespace quorvel::settings
