#pragma once

struct config_data;
typedef struct config_data config_t;

// Writes the manifest of the installed files into the per-user data folder
// when global.ini asks for it (Version/GenerateManifest); true when written.
bool generateManifest(config_t* global);
