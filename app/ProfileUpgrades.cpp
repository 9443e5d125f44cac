/*
 * Brings the settings of stored profiles up to the current keys. For every profile folder with a
 * readable basic.ini it converts the ini first and saves it if something changed, then the two
 * encoder settings files, using the encoder names read from that ini. Converted settings no longer
 * meet the conditions of their conversion, so running it again leaves them alone.
 */
#include "ProfileUpgrades.h"

#include "Platform.h"
#include "StoredFiles.h"

#include <obs.h>
#include <util/platform.h>

#include <cstring>
#include <string>
#include <strings.h>

namespace {

constexpr const char* reconnectKeys[] = {"Reconnect", "RetryDelay", "MaxRetries"};

// Turns a missing value into an empty string, since config_get_string may return null and the
// encoder name is later handed to strcasecmp.
std::string stringValue(config_t* config, const char* section, const char* name)
{
    const char* value = config_get_string(config, section, name);
    return value ? value : "";
}

void upgradeProfile(const std::string& folder)
{
    const std::string iniPath = folder + "/basic.ini";
    // A profile without a readable basic.ini is skipped whole, its encoder files included.
    if (!storedFileReadable(iniPath))
        return;
    ConfigFile config;
    if (openStoredConfig(config, iniPath, CONFIG_OPEN_EXISTING) != CONFIG_SUCCESS)
        return;

    // One conversion per pass: the reconnect move waits for the next run
    // when the address conversion changed the file.
    if (migrateFfmpegUrl(config) || migrateReconnectKeys(config))
        saveStoredConfig(config, iniPath);

    // An unset encoder gives an empty name; its file still gets the cbr conversion, but not the
    // x264 one.
    const std::string streamEncoder = stringValue(config, "AdvOut", "Encoder");
    const std::string recordEncoder = stringValue(config, "AdvOut", "RecEncoder");
    convertEncoderJson(recordEncoder.c_str(), (folder + "/recordEncoder.json").c_str());
    convertEncoderJson(streamEncoder.c_str(), (folder + "/streamEncoder.json").c_str());
}

} // namespace

void upgradeProfiles()
{
    char profiles[512];
    if (userConfigPath(profiles, sizeof(profiles), "QuorvelCastrel/basic/profiles") < 1)
        return;
    if (!os_file_exists(profiles))
        return;

    os_dir_t* dir = os_opendir(profiles);
    if (!dir)
        return;

    while (os_dirent* entry = os_readdir(dir)) {
        // Only real subfolders are profiles; the entries for the folder itself and its parent
        // would lead outside them.
        if (!entry->directory || std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        upgradeProfile(std::string(profiles) + "/" + entry->d_name);
    }

    os_closedir(dir);
}

// Splits a file path stored as FFURL into folder and extension. FFOutputToFile, written at the
// end, marks the work as done: a profile that already has it is left alone.
bool migrateFfmpegUrl(config_t* config)
{
    if (config_has_user_value(config, "AdvOut", "FFOutputToFile"))
        return false;

    const char* url = config_get_string(config, "AdvOut", "FFURL");
    // An address with a scheme is a network target and stays as it is.
    if (!url || std::strstr(url, "://"))
        return false;

    std::string folder = url;
    std::string extension;
    // Scans from the end and stops at the last separator, so dots in folder names don't count.
    // From /videos/clip.flv come the folder /videos and the extension flv.
    for (size_t i = folder.size(); i-- > 0;) {
        const char c = folder[i];
        if (c == '.') {
            extension = folder.substr(i + 1);
        } else if (c == '\\' || c == '/') {
            folder.resize(i);
            break;
        }
    }

    // The cut keeps an address whose only separator leads it (an empty
    // folder text); only an empty address or extension stops here.
    if (std::strlen(url) == 0 || extension.empty())
        return false;

    // url points into the config and mustn't be used after this; folder and extension are copies.
    config_remove_value(config, "AdvOut", "FFURL");
    config_set_string(config, "AdvOut", "FFFilePath", folder.c_str());
    config_set_string(config, "AdvOut", "FFExtension", extension.c_str());
    config_set_bool(config, "AdvOut", "FFOutputToFile", true);
    return true;
}

// Only copies the values; the caller removes the old keys afterwards. Returns whether there was
// anything to copy.
bool moveReconnectKeys(config_t* config, const char* section)
{
    bool moved = false;
    if (config_has_user_value(config, section, "Reconnect")) {
        config_set_bool(config, "Output", "Reconnect", config_get_bool(config, section, "Reconnect"));
        moved = true;
    }
    for (const char* key : {"RetryDelay", "MaxRetries"}) {
        if (config_has_user_value(config, section, key)) {
            config_set_uint(config, "Output", key, config_get_uint(config, section, key));
            moved = true;
        }
    }
    return moved;
}

bool migrateReconnectKeys(config_t* config)
{
    if (!config_has_user_value(config, "Output", "Mode"))
        return false;
    const char* mode = config_get_string(config, "Output", "Mode");
    if (!mode || !*mode)
        return false;

    // Only the section of the mode in use supplies values. In Simple mode with a RetryDelay of 5
    // there and 9 in AdvOut, Output gets 5 and both old keys go.
    const char* section = std::strcmp(mode, "Advanced") == 0 ? "AdvOut" : "SimpleOutput";
    // If that section has none of the keys, the other section's keys are kept too.
    if (!moveReconnectKeys(config, section))
        return false;

    for (const char* key : reconnectKeys) {
        config_remove_value(config, "SimpleOutput", key);
        config_remove_value(config, "AdvOut", key);
    }
    return true;
}

// Expects rate_control to be set to VBR already, which stays unless a custom buffer of size 0 asks
// for CRF.
void convertX264BufferSettings(obs_data_t* settings)
{
    if (obs_data_get_bool(settings, "use_bufsize") && obs_data_get_int(settings, "buffer_size") == 0)
        obs_data_set_string(settings, "rate_control", "CRF");
}

void convertEncoderJson(const char* encoderId, const char* path)
{
    // libobs falls back to the backup by itself, so both must be files.
    const std::string file = path;
    const bool fileReadable = storedFileReadable(file);
    const bool backupReadable = storedFileReadable(file + ".bak");
    if (!fileReadable && !backupReadable)
        return;
    obs_data_t* settings = obs_data_create_from_json_file_safe(path, "bak");
    if (!settings)
        return;

    // Both are read before any change, because the cbr step writes rate_control itself and would
    // hide that it was missing.
    const bool hasCbr = obs_data_has_user_value(settings, "cbr");
    const bool hasRateControl = obs_data_has_user_value(settings, "rate_control");
    bool changed = false;
    bool cbr = true;

    if (hasCbr) {
        cbr = obs_data_get_bool(settings, "cbr");
        obs_data_erase(settings, "cbr");
        obs_data_set_string(settings, "rate_control", cbr ? "CBR" : "VBR");
        changed = true;
    }

    if (!hasRateControl && strcasecmp(encoderId, "obs_x264") == 0) {
        // With neither key stored, CBR is written out explicitly. An x264 file that had cbr off is
        // looked at again, as its buffer settings may mean CRF instead of VBR.
        if (!hasCbr)
            obs_data_set_string(settings, "rate_control", "CBR");
        else if (!cbr)
            convertX264BufferSettings(settings);
        changed = true;
    }

    // An unchanged file isn't rewritten.
    if (changed)
        saveStoredJson(settings, path);
    obs_data_release(settings);
}
