/*
 * Registers an encoder with OBS that can be created normally but reports an error and fails on
 * each encode call.
 */
#include "FailingEncoder.h"

#include <obs-module.h>

namespace quorvel::test {
namespace {

const char* failingName(void*)
{
    return "Failing H.264 (test)";
}

void* failingCreate(obs_data_t*, obs_encoder_t* encoder)
{
    // The encoder handle doubles as the instance data, so failingEncode() can set the error on it
    // and failingDestroy() has nothing to free.
    return encoder;
}

void failingDestroy(void*) {}

bool failingEncode(void* data, encoder_frame*, encoder_packet*, bool*)
{
    obs_encoder_set_last_error(static_cast<obs_encoder_t*>(data), kFailingEncoderError);
    return false;
}

} // namespace

void registerFailingEncoder()
{
    obs_encoder_info info = {};
    info.id = kFailingEncoderId;
    info.type = OBS_ENCODER_VIDEO;
    info.codec = "h264";
    info.get_name = failingName;
    info.create = failingCreate;
    info.destroy = failingDestroy;
    info.encode = failingEncode;
    obs_register_encoder(&info);
}

} // namespace quorvel::test
