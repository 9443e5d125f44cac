#pragma once

#include <obs.h>
#include <util/config-file.h>

#include <cstdint>

// A profile's video settings, read the same way wherever libobs's video is
// set up: by the main window's resets, and by the engine's start while the
// login window is up, which runs the stored profile's canvas from the
// beginning so that the set-up after the sign-in has nothing to reset.

// Profile values are texts compared ignoring case; an unset one matches
// nothing.
bool textIs(const char* text, const char* expected);

// Writes the profile folder of global.ini's Basic/ProfileDir, "/" and file
// (none when file is empty) into buffer; the length, or below 1 when there
// is no profile or the buffer is too small.
int profilePath(config_t* global, char* buffer, int size, const char* file);

// The [Video] defaults on this machine's screens; false when no screen is
// found.
bool setProfileVideoDefaults(config_t* profile);

void readProfileFrameRate(config_t* profile, uint32_t& numerator, uint32_t& denominator);

// What obs_reset_video is given for the profile. A size left unset is
// written back as the fallback it takes.
obs_video_info profileVideoInfo(config_t* profile, const char* graphicsModule);

// Whether libobs's video runs with these settings already.
bool videoRunsAs(const obs_video_info& wanted);

// The video of the current profile's stored file, with its defaults; the
// file is only read. False when there is no profile file to read.
bool storedProfileVideoInfo(config_t* global, const char* graphicsModule, obs_video_info& video);
