#include "FileManifest.h"

#include <util/config-file.h>

bool generateManifest(config_t* global)
{
    if (!global || !config_get_bool(global, "Version", "GenerateManifest"))
        return false;
    // Writing the manifest comes with the update client.
    return false;
}
