/*
 * Defines how the records that carry server answers are built, moved and destroyed. Payloads,
 * topics and message lists arrive by value and are moved into the members, so a record takes over
 * what its creator gives up.
 */
#include "BizResponse.h"
#include "SocketResponse.h"

BaseResponse::BaseResponse(std::unique_ptr<google::protobuf::Message> data)
    : data_(std::move(data))
{
}
BaseResponse::~BaseResponse() = default;
BaseResponse::BaseResponse(BaseResponse&&) noexcept = default;
BaseResponse& BaseResponse::operator=(BaseResponse&&) noexcept = default;

BroadcastMessage::BroadcastMessage(broadcast_protos::BusinessType type,
                                   std::unique_ptr<google::protobuf::Message> data)
    : type_(type)
    , data_(std::move(data))
{
}
BroadcastMessage::~BroadcastMessage() = default;
// Being noexcept lets std::vector move messages when it reallocates.
BroadcastMessage::BroadcastMessage(BroadcastMessage&&) noexcept = default;
BroadcastMessage& BroadcastMessage::operator=(BroadcastMessage&&) noexcept = default;

BroadcastResponse::BroadcastResponse(std::string topic, std::vector<BroadcastMessage> messages)
    : topic_(std::move(topic))
    , messages_(std::move(messages))
{
}
BroadcastResponse::~BroadcastResponse() = default;

BizResponse::BizResponse() = default;
BizResponse::~BizResponse() = default;

// Replaces both addresses together; goLiveNeeds accepts an empty secondary.
void BizResponse::SetPushUrls(std::string primary, std::string secondary)
{
    primaryPushUrl_ = std::move(primary);
    secondaryPushUrl_ = std::move(secondary);
}
