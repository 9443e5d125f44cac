// rtmp_custom: an RTMP server the user (or the platform's go-live reply)
// names directly.

#include "Guard.h"
#include "live-encoder-settings.h"

#include <obs-module.h>

#include <string>

namespace {

using quorvel::obs::guarded;

// The name and password are kept while use_auth is off, so switching it back on needs no retyping;
// the getters decide whether they are handed out.
struct rtmp_custom {
    std::string server;
    std::string key;
    bool use_auth = false;
    std::string username;
    std::string password;
};

const char* rtmp_custom_name(void*)
{
    return obs_module_text("CustomStreamingServer");
}

void rtmp_custom_update(void* data, obs_data_t* settings)
{
    guarded("rtmp_custom update", [&] {
        // The strings are copied because the pointers from obs_data belong to the settings. A
        // missing value reads as "" or false, never as null, so the assignments need no check.
        auto* service = static_cast<rtmp_custom*>(data);
        service->server = obs_data_get_string(settings, "server");
        service->key = obs_data_get_string(settings, "key");
        service->use_auth = obs_data_get_bool(settings, "use_auth");
        service->username = obs_data_get_string(settings, "username");
        service->password = obs_data_get_string(settings, "password");
    });
}

void* rtmp_custom_create(obs_data_t* settings, obs_service_t*)
{
    return guarded("rtmp_custom create", [&]() -> void* {
        auto* service = new rtmp_custom;
        rtmp_custom_update(service, settings);
        return service;
    });
}

void rtmp_custom_destroy(void* data)
{
    delete static_cast<rtmp_custom*>(data);
}

const char* rtmp_custom_url(void* data)
{
    return static_cast<rtmp_custom*>(data)->server.c_str();
}

const char* rtmp_custom_key(void* data)
{
    return static_cast<rtmp_custom*>(data)->key.c_str();
}

const char* rtmp_custom_username(void* data)
{
    auto* service = static_cast<rtmp_custom*>(data);
    return service->use_auth ? service->username.c_str() : nullptr;
}

// Follows the same switch as the name; push_url puts an empty password in place of a null one.
const char* rtmp_custom_password(void* data)
{
    auto* service = static_cast<rtmp_custom*>(data);
    return service->use_auth ? service->password.c_str() : nullptr;
}

const char* rtmp_custom_output_type(void*)
{
    // Same output id as rtmp_common: both services feed the one RTMP output.
    return "rtmp_output";
}

obs_properties_t* rtmp_custom_properties(void*)
{
    // The names used here must match those rtmp_custom_update reads, or an edited field would have
    // no effect.
    obs_properties_t* props = obs_properties_create();
    obs_properties_add_text(props, "server", obs_module_text("URL"), OBS_TEXT_DEFAULT);
    obs_properties_add_text(props, "key", obs_module_text("StreamKey"), OBS_TEXT_PASSWORD);
    obs_properties_add_bool(props, "use_auth", obs_module_text("UseAuth"));
    obs_properties_add_text(props, "username", obs_module_text("Username"), OBS_TEXT_DEFAULT);
    obs_properties_add_text(props, "password", obs_module_text("Password"), OBS_TEXT_PASSWORD);
    return props;
}

} // namespace

void register_rtmp_custom()
{
    // No defaults callback is set: an untouched service has empty fields and use_auth off.
    obs_service_info info = {};
    info.id = "rtmp_custom";
    info.get_name = rtmp_custom_name;
    info.create = rtmp_custom_create;
    info.destroy = rtmp_custom_destroy;
    info.update = rtmp_custom_update;
    info.get_properties = rtmp_custom_properties;
    info.get_url = rtmp_custom_url;
    info.get_key = rtmp_custom_key;
    info.get_username = rtmp_custom_username;
    info.get_password = rtmp_custom_password;
    info.get_output_type = rtmp_custom_output_type;
    info.apply_encoder_settings = apply_live_encoder_settings;
    obs_register_service(&info);
}
