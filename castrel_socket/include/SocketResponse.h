#pragma once

// Records of the chat server's replies and broadcasts. Both belong to the
// library and are valid only during the callback that receives them.

#include "CastrelSocketExport.h"
#include "broadcast.pb.h"

#include <google/protobuf/message.h>

#include <memory>
#include <string>
#include <vector>

// One reply of the chat server. GetData is the reply's message, or null
// when the server sent none (or one that didn't parse): the login reply
// carries a login_protos::GetTokenRsp, the TCP-connection and room-entry
// replies a socket_protos::ResultReply.
class CASTREL_SOCKET_EXPORT BaseResponse {
public:
    explicit BaseResponse(std::unique_ptr<google::protobuf::Message> data = nullptr);
    ~BaseResponse();
    BaseResponse(BaseResponse&&) noexcept;
    BaseResponse& operator=(BaseResponse&&) noexcept;

    google::protobuf::Message* GetData() const { return data_.get(); }

private:
    std::unique_ptr<google::protobuf::Message> data_;
};

// One item of a broadcast. GetData by kind: BusinessType_Chat a
// chat_protos::PublicChatNotify, BusinessType_FreeGift a
// broadcast_protos::FreeGiftNotify, BusinessType_PaidGift a
// broadcast_protos::PaidGiftNotify; null for any other kind or a payload
// that didn't parse.
class CASTREL_SOCKET_EXPORT BroadcastMessage {
public:
    BroadcastMessage(broadcast_protos::BusinessType type,
                     std::unique_ptr<google::protobuf::Message> data);
    ~BroadcastMessage();
    BroadcastMessage(BroadcastMessage&&) noexcept;
    BroadcastMessage& operator=(BroadcastMessage&&) noexcept;

    const broadcast_protos::BusinessType& GetBusinessType() const { return type_; }
    google::protobuf::Message* GetData() const { return data_.get(); }

private:
    broadcast_protos::BusinessType type_;
    std::unique_ptr<google::protobuf::Message> data_;
};

// One broadcast frame: its topic ("room" for room broadcasts) and its items
// in the order the server sent them.
class CASTREL_SOCKET_EXPORT BroadcastResponse {
public:
    BroadcastResponse(std::string topic, std::vector<BroadcastMessage> messages);
    ~BroadcastResponse();

    const std::string& GetTopic() const { return topic_; }
    const std::vector<BroadcastMessage>& GetMessages() const { return messages_; }

private:
    std::string topic_;
    std::vector<BroadcastMessage> messages_;
};
