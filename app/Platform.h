#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QRect>
#include <QString>

#include <cstddef>
#include <string>
#include <vector>

// Text: standard strings hold UTF-8; this turns one into a Qt string, up to
// its first NUL byte.
QString fromLocalStdString(const std::string& text);

// The per-user data folder "QuorvelCastrel" in the user's configuration
// folder ($XDG_CONFIG_HOME, else ~/.config), for the log files, the
// remembered accounts and the update files.
QString dataFolderPath();

// The same folder as libobs resolves it: writes the configuration folder,
// "/" and name into buffer and returns the length written; below 1 on
// failure. Names begin "QuorvelCastrel/".
int userConfigPath(char* buffer, size_t size, const char* name);

// The user's videos folder, else the home folder; empty when neither is known.
std::string GetVideosFolderPath();

struct MonitorRect {
    int x;
    int y;
    int cx;
    int cy;
};

// The screens' rectangles in virtual-desktop pixels; returns whether any
// screen was found.
int EnumMonitorRects(std::vector<MonitorRect>& monitors);

// The primary screen's rectangle; empty when there is no screen.
QRect primaryScreenGeometry();

// Whether a screen holds the point (left and top edges inside, right and
// bottom edges outside).
bool isPointOnAnyMonitor(int x, int y);
bool isPointOnMonitors(const std::vector<MonitorRect>& monitors, int x, int y);

// Windows version checks and desktop composition have no counterpart on X11:
// the version reads 0 (unknown) and composition can't be switched.
unsigned windowsVersionCode();
int EnableDwmComposition(bool enable);

// Files. Paths are Qt paths.
bool fileExists(const QString& path);
// With a suffix on the last element: whether the folder holding it exists;
// otherwise whether the path is a folder.
bool folderExists(const QString& path);
// Creates the folders that lead to the path's last element (never the last
// element itself).
bool makePathFor(const QString& path);
bool createFile(const QString& path, QIODevice::OpenMode mode);
// 0 and the whole file in out; -1 when the file is missing; -2 when the
// folder that should hold it is missing.
int readFileAll(const QString& path, QByteArray& out);
// Replaces the file's content with the first length bytes of data. The new
// content goes to a temporary file that then replaces the old one, so a
// failed write never leaves a half-written file; false when it fails.
bool writeFileData(const QString& path, const QByteArray& data, int length, bool truncate);
bool writeFileBytes(const QString& path, const QByteArray& data, bool truncate);
