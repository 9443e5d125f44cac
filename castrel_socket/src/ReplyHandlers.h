#pragma once

#include "ChatClient.h"
#include "SocketResponse.h"

#include <memory>

namespace castrel::detail {

// Turns a chat-server reply into the BaseResponse its caller reads: the
// reply's message as Message, or no message when the server sent none or
// one that doesn't parse.
template <typename Message>
ReplyHandler replyHandler(const BaseResponseCallback& callback)
{
    if (!callback)
        return {};
    return [callback](const socket_protos::Frame& reply) {
        std::unique_ptr<google::protobuf::Message> message;
        if (reply.has_payload()) {
            message = std::make_unique<Message>();
            if (!message->ParseFromString(reply.payload()))
                message.reset();
        }
        BaseResponse response(std::move(message));
        callback(response);
    };
}

} // namespace castrel::detail
