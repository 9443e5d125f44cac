// rtmp_common: a service picked from a short built-in list. The list's
// servers are a setting ("rtmpCommonServers", addresses separated by
// spaces), so a build never carries an address of its own.

#include "Guard.h"
#include "live-encoder-settings.h"

#include <QuorvelSettings.h>

#include <obs-module.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using quorvel::obs::guarded;

const char* const kServiceName = "QuorvelLive";

// Splits at any run of white space, so doubled or trailing blanks add no empty entry; an empty
// setting gives an empty list.
std::vector<std::string> builtin_servers()
{
    std::istringstream words(quorvel::settings::text("rtmpCommonServers"));
    std::vector<std::string> servers;
    std::string server;
    while (words >> server)
        servers.push_back(server);
    return servers;
}

// Copies of the settings' strings. The url and key getters hand out pointers into them, so such a
// pointer holds only until the next update or destroy.
struct rtmp_common {
    std::string service;
    std::string server;
    std::string key;
};

const char* rtmp_common_name(void*)
{
    return obs_module_text("StreamingServices");
}

void rtmp_common_update(void* data, obs_data_t* settings)
{
    guarded("rtmp_common update", [&] {
        auto* service = static_cast<rtmp_common*>(data);
        service->service = obs_data_get_string(settings, "service");
        service->server = obs_data_get_string(settings, "server");
        service->key = obs_data_get_string(settings, "key");
        // "auto" and an empty server take the list's first one.
        if (service->server.empty() || service->server == "auto") {
            // The choice is made here, not when the URL is asked for: a changed server list counts
            // from the next update on. With an empty list the server stays empty.
            const std::vector<std::string> servers = builtin_servers();
            service->server = servers.empty() ? std::string() : servers.front();
        }
    });
}

void* rtmp_common_create(obs_data_t* settings, obs_service_t*)
{
    return guarded("rtmp_common create", [&]() -> void* {
        auto* service = new rtmp_common;
        // Goes through update so that a new service resolves "auto" the same way as a changed one.
        rtmp_common_update(service, settings);
        return service;
    });
}

void rtmp_common_destroy(void* data)
{
    delete static_cast<rtmp_common*>(data);
}

const char* rtmp_common_url(void* data)
{
    return static_cast<rtmp_common*>(data)->server.c_str();
}

const char* rtmp_common_key(void* data)
{
    return static_cast<rtmp_common*>(data)->key.c_str();
}

const char* rtmp_common_output_type(void*)
{
    // Must match the id that rtmp-output.cpp registers, or libobs finds no output for this
    // service.
    return "rtmp_output";
}

// Defaults stand in only for values the user has not set, so a fresh service starts on "auto".
void rtmp_common_defaults(obs_data_t* settings)
{
    obs_data_set_default_string(settings, "service", kServiceName);
    obs_data_set_default_string(settings, "server", "auto");
}

obs_properties_t* rtmp_common_properties(void*)
{
    return guarded("rtmp_common properties", [&] {
        obs_properties_t* props = obs_properties_create();
        obs_property_t* services = obs_properties_add_list(props, "service", obs_module_text("Service"),
                                                           OBS_COMBO_TYPE_LIST, OBS_COMBO_FORMAT_STRING);
        obs_property_list_add_string(services, kServiceName, kServiceName);
        obs_property_t* servers = obs_properties_add_list(props, "server", obs_module_text("Server"),
                                                          OBS_COMBO_TYPE_LIST, OBS_COMBO_FORMAT_STRING);
        // The label is translated, but the stored value must stay "auto", the word
        // rtmp_common_update looks for.
        obs_property_list_add_string(servers, obs_module_text("Auto"), "auto");
        for (const std::string& server : builtin_servers())
            obs_property_list_add_string(servers, server.c_str(), server.c_str());
        // The password type hides the key in the dialog; it is stored like other text.
        obs_properties_add_text(props, "key", obs_module_text("StreamKey"), OBS_TEXT_PASSWORD);
        return props;
    });
}

} // namespace

void register_rtmp_common()
{
    // Callbacks not set here stay null. There is none for a user name or password, so libobs
    // answers null for both and the push address gets no credentials.
    obs_service_info info = {};
    info.id = "rtmp_common";
    info.get_name = rtmp_common_name;
    info.create = rtmp_common_create;
    info.destroy = rtmp_common_destroy;
    info.update = rtmp_common_update;
    info.get_defaults = rtmp_common_defaults;
    info.get_properties = rtmp_common_properties;
    info.get_url = rtmp_common_url;
    info.get_key = rtmp_common_key;
    info.get_output_type = rtmp_common_output_type;
    info.apply_encoder_settings = apply_live_encoder_settings;
    obs_register_service(&info);
}
