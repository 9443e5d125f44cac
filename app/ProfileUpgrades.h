#pragma once

// Older profiles keep some settings under keys or in forms the output
// handlers no longer read. upgradeProfiles rewrites them in place, in every
// profile folder; a converted profile is left as it is, so running it again
// changes nothing.

#include <util/config-file.h>

struct obs_data;
typedef struct obs_data obs_data_t;

void upgradeProfiles();

// An FFmpeg output address that names a file becomes a folder and an
// extension. True when the file changed.
bool migrateFfmpegUrl(config_t* config);

// The reconnect keys move from the output mode's own section to Output.
// True when the file changed.
bool migrateReconnectKeys(config_t* config);
bool moveReconnectKeys(config_t* config, const char* section);

// The old boolean "cbr" of an encoder settings file becomes "rate_control".
void convertEncoderJson(const char* encoderId, const char* path);
void convertX264BufferSettings(obs_data_t* settings);
