// The chat server's byte stream as the client reads it: 4-byte big-endian
// lengths, each followed by one Frame. A frame is read whole or the
// connection is dropped at it; what is read is what the server framed
// (framed again, it reads the same), and every reply and broadcast item
// yields exactly the message its kind promises, or none.

#include "FuzzPromise.h"
#include "ReplyHandlers.h"
#include "ServerFrames.h"
#include "SocketWire.h"
#include "chat.pb.h"
#include "login.pb.h"

#include <google/protobuf/stubs/logging.h>
#include <google/protobuf/util/message_differencer.h>

#include <cstddef>
#include <cstdint>

using google::protobuf::Message;
using google::protobuf::util::MessageDifferencer;

namespace {

const google::protobuf::Descriptor* itemType(broadcast_protos::BusinessType type)
{
    switch (type) {
    case broadcast_protos::BusinessType_Chat:
        return chat_protos::PublicChatNotify::descriptor();
    case broadcast_protos::BusinessType_FreeGift:
        return broadcast_protos::FreeGiftNotify::descriptor();
    case broadcast_protos::BusinessType_PaidGift:
        return broadcast_protos::PaidGiftNotify::descriptor();
    default:
        return nullptr;
    }
}

// Whether bytes parse as a message of type, the way the client parses them.
bool parsesAs(const google::protobuf::Descriptor* type, const std::string& bytes)
{
    std::unique_ptr<Message> message(
        google::protobuf::MessageFactory::generated_factory()->GetPrototype(type)->New());
    return message->ParseFromString(bytes);
}

template <typename Reply>
void checkReply(const socket_protos::Frame& frame)
{
    int calls = 0;
    castrel::detail::replyHandler<Reply>([&](BaseResponse& response) {
        ++calls;
        const Message* data = response.GetData();
        const bool expected = frame.has_payload() && parsesAs(Reply::descriptor(), frame.payload());
        FUZZ_PROMISE((data != nullptr) == expected, "a reply has its message exactly when the payload is one");
        FUZZ_PROMISE(!data || data->GetDescriptor() == Reply::descriptor(), "a reply's message is of its type");
    })(frame);
    FUZZ_PROMISE(calls == 1, "every reply reaches its caller once");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // A payload that doesn't parse is the common case here, not news.
    google::protobuf::SetLogHandler(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    size_t at = 0;
    while (size - at >= 4) {
        const size_t length = socket_wire::announcedLength(data + at);
        if (length > socket_wire::kMaxFrameBytes || size - at - 4 < length)
            break; // the client closes, or waits for the rest
        const std::string body(reinterpret_cast<const char*>(data + at + 4), length);
        at += 4 + length;

        const std::optional<socket_protos::Frame> frame = castrel::detail::readServerFrame(body);
        if (!frame)
            break; // the connection is dropped here: nothing after it counts
        FUZZ_PROMISE(frame->kind() == socket_protos::FrameKind_Reply ||
                         frame->kind() == socket_protos::FrameKind_Broadcast,
                     "only replies and broadcasts come to a client");
        const std::string again = socket_wire::framed(*frame);
        const std::optional<socket_protos::Frame> reread =
            castrel::detail::readServerFrame(again.substr(4));
        FUZZ_PROMISE(reread && MessageDifferencer::Equals(*frame, *reread), "a frame framed again reads the same");

        if (frame->kind() == socket_protos::FrameKind_Reply) {
            checkReply<login_protos::GetTokenRsp>(*frame);
            checkReply<socket_protos::ResultReply>(*frame);
            continue;
        }
        const std::vector<BroadcastMessage> messages = castrel::detail::broadcastMessages(*frame);
        FUZZ_PROMISE(messages.size() == static_cast<size_t>(frame->items_size()), "one message per broadcast item");
        for (size_t i = 0; i < messages.size(); ++i) {
            const socket_protos::BroadcastItem& item = frame->items(static_cast<int>(i));
            const google::protobuf::Descriptor* type = itemType(item.business_type());
            const Message* message = messages[i].GetData();
            FUZZ_PROMISE(messages[i].GetBusinessType() == item.business_type(), "an item keeps its kind");
            FUZZ_PROMISE((message != nullptr) == (type && parsesAs(type, item.payload())),
                         "an item has its message exactly when its kind is known and its payload is one");
            FUZZ_PROMISE(!message || message->GetDescriptor() == type, "an item's message is of its kind's type");
        }
    }
    return 0;
}
