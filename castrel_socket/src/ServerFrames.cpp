/*
 * Parses a frame body from the chat server and turns the items of a broadcast into typed messages.
 * The business type of an item selects the protobuf class its payload is parsed as.
 */
#include "ServerFrames.h"

#include "chat.pb.h"

#include <memory>

namespace castrel::detail {
namespace {

// Returns null both for a business type without a case here and for a payload that doesn't parse.
std::unique_ptr<google::protobuf::Message> broadcastPayload(const socket_protos::BroadcastItem& item)
{
    std::unique_ptr<google::protobuf::Message> message;
    switch (item.business_type()) {
    case broadcast_protos::BusinessType_Chat:
        message = std::make_unique<chat_protos::PublicChatNotify>();
        break;
    case broadcast_protos::BusinessType_FreeGift:
        message = std::make_unique<broadcast_protos::FreeGiftNotify>();
        break;
    case broadcast_protos::BusinessType_PaidGift:
        message = std::make_unique<broadcast_protos::PaidGiftNotify>();
        break;
    default:
        return nullptr;
    }
    if (!message->ParseFromString(item.payload()))
        return nullptr;
    return message;
}

} // namespace

std::optional<socket_protos::Frame> readServerFrame(const std::string& body)
{
    socket_protos::Frame frame;
    if (!frame.ParseFromString(body))
        return std::nullopt;
    // A body can parse and still be refused here, when its kind is neither of these two.
    if (frame.kind() != socket_protos::FrameKind_Reply && frame.kind() != socket_protos::FrameKind_Broadcast)
        return std::nullopt;
    return frame;
}

std::vector<BroadcastMessage> broadcastMessages(const socket_protos::Frame& frame)
{
    std::vector<BroadcastMessage> messages;
    messages.reserve(frame.items_size());
    // An item with a null payload is still added, so its type reaches the receiver and the count
    // matches the frame.
    for (const auto& item : frame.items())
        messages.emplace_back(item.business_type(), broadcastPayload(item));
    return messages;
}

} // namespace castrel::detail
