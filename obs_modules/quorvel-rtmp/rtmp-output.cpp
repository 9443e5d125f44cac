// rtmp_output: FLV over RTMP to the server of the output's service.

#include "Guard.h"
#include "encoded-output.h"

#include <obs-module.h>

#include <string>

int rtmp_timeout_ms();
int rtmp_drop_threshold_ms();

namespace {

using quorvel::obs::EncodedOutput;
using quorvel::obs::guarded;

// Half a second of media: on a refused publish the first writes fail at
// once, while a stream that drops later has carried far more.
constexpr int kRefusedWithinMs = 500;

// The push address: the service's server, then its stream key when it has
// one of its own ("rtmp://host/app" + "name"). Credentials for servers
// that ask for them travel in the address, where the RTMP client reads them.
std::string push_url(obs_service_t* service)
{
    const char* server = obs_service_get_url(service);
    std::string url = server ? server : "";
    const char* key = obs_service_get_key(service);
    if (key && *key) {
        if (!url.empty() && url.back() != '/')
            url += '/';
        url += key;
    }
    const char* username = obs_service_get_username(service);
    const char* password = obs_service_get_password(service);
    const size_t scheme = url.find("://");
    if (username && *username && scheme != std::string::npos)
        url.insert(scheme + 3, std::string(username) + ":" + (password ? password : "") + "@");
    return url;
}

const char* rtmp_output_name(void*)
{
    return obs_module_text("RTMPStream");
}

void* rtmp_output_create(obs_data_t*, obs_output_t* output)
{
    return guarded("rtmp_output create", [&]() -> void* { return new EncodedOutput(output); });
}

void rtmp_output_destroy(void* data)
{
    guarded("rtmp_output destroy", [&] { delete static_cast<EncodedOutput*>(data); });
}

bool rtmp_output_start(void* data)
{
    auto* stream = static_cast<EncodedOutput*>(data);
    return guarded("rtmp_output start", [&] {
        obs_service_t* service = obs_output_get_service(stream->output());
        if (!service)
            return false;
        quorvel::obs::OutputTarget target;
        target.url = push_url(service);
        if (target.url.empty()) {
            blog(LOG_WARNING, "[rtmp_output '%s'] the service has no server", obs_output_get_name(stream->output()));
            return false;
        }
        target.format = "flv";
        // A connection can't seek: the muxer must not try to go back and
        // rewrite the header with the length and size at the end.
        target.muxer_settings = "flvflags=no_duration_filesize";
        target.log_target = quorvel::obs::host_of(target.url);
        target.open_failure_code = OBS_OUTPUT_CONNECT_FAILED;
        target.write_failure_code = OBS_OUTPUT_DISCONNECTED;
        // A server that won't take the stream answers the publish by closing
        // the connection, while the client has already begun to send: that
        // is a refusal, which libobs must not take for a drop to reconnect
        // (each of its reconnects would seem to succeed, so it never gives up).
        target.refused_within_ms = kRefusedWithinMs;
        target.timeout_ms = rtmp_timeout_ms();
        target.drop_threshold_ms = rtmp_drop_threshold_ms();
        target.trailer_on_force_stop = false; // nobody waits on a dead connection
        return stream->start(std::move(target));
    });
}

void rtmp_output_stop(void* data, uint64_t ts)
{
    guarded("rtmp_output stop", [&] { static_cast<EncodedOutput*>(data)->stop(ts); });
}

void rtmp_output_packet(void* data, encoder_packet* packet)
{
    guarded("rtmp_output packet", [&] { static_cast<EncodedOutput*>(data)->packet(packet); });
}

uint64_t rtmp_output_total_bytes(void* data)
{
    return static_cast<EncodedOutput*>(data)->total_bytes();
}

int rtmp_output_dropped_frames(void* data)
{
    return static_cast<EncodedOutput*>(data)->dropped_frames();
}

int rtmp_output_connect_time_ms(void* data)
{
    return static_cast<EncodedOutput*>(data)->connect_time_ms();
}

} // namespace

void register_rtmp_output()
{
    obs_output_info info = {};
    info.id = "rtmp_output";
    info.flags = OBS_OUTPUT_AV | OBS_OUTPUT_ENCODED | OBS_OUTPUT_SERVICE;
    info.get_name = rtmp_output_name;
    info.create = rtmp_output_create;
    info.destroy = rtmp_output_destroy;
    info.start = rtmp_output_start;
    info.stop = rtmp_output_stop;
    info.encoded_packet = rtmp_output_packet;
    info.get_total_bytes = rtmp_output_total_bytes;
    info.get_dropped_frames = rtmp_output_dropped_frames;
    info.get_connect_time_ms = rtmp_output_connect_time_ms;
    obs_register_output(&info);
}
