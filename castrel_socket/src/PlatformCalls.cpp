/*
 * Turns a path and form fields into one blocking platform call, and its HTTP reply into a code
 * with a response the caller must delete.
 */
#include "PlatformCalls.h"

#include "LoginService.h"

#include <QuorvelSettings.h>

#include <cstdio>
#include <memory>

namespace castrel::detail {

PlatformResult callPlatform(const std::string& path, const FormFields& form, ReplyCheck check)
{
    std::string url = quorvel::settings::text("platformBaseUrl");
    // A base ending in "api" and the path "rooms/banned" join as "api/rooms/banned".
    if (!url.empty() && url.back() != '/')
        url += '/';
    url += path;

    const HttpResult http = form.empty() ? httpGet(url, Limit::PlatformCall) : httpPostForm(url, form);
    // Made before the outcome is known, so that failures too return an object, not null.
    auto response = std::make_unique<BizResponse>();
    if (!http.transferred)
        return {ConnectionLostCode, response.release()};

    PlatformReplyReading reading = readPlatformReply(http.status, http.body, check);
    if (reading.refusal) {
        std::fprintf(stderr, "Castrel_Socket: the platform's answer to %s is not used: %s\n", path.c_str(),
                     reading.refusal);
        return {ServerErrorCode, response.release()};
    }
    return {reading.code, reading.response.release()};
}

} // namespace castrel::detail
