/*
 * Turns HTTP requests into control actions on the simulator: lines, gifts and raw items for chat
 * sessions, dropped connections, broken frames, and changes to how calls are answered. Parameters
 * are read as text with fallbacks, wrapped into broadcast items by the helpers, and handed to the
 * chat server, whose calls wait for its io thread. The handlers keep references to the state and
 * the chat server, so both must outlive the HTTP server.
 */
#include "ControlServer.h"

#include "broadcast.pb.h"
#include "chat.pb.h"

#include <google/protobuf/util/json_util.h>

#include <chrono>
#include <thread>

namespace castrel_sim {
namespace {

std::string param(const httplib::Request& request, const char* name, const char* fallback = "")
{
    return request.has_param(name) ? request.get_param_value(name) : std::string(fallback);
}

// Takes the number only if the whole text is one: "12" gives 12, while "12x", an empty value and a
// missing parameter all give the fallback.
long long number(const httplib::Request& request, const char* name, long long fallback)
{
    const std::string text = param(request, name);
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    return text.empty() || *end ? fallback : value;
}

// The item holds just the kind and the serialized payload. Which sessions get it is decided
// separately, by the room passed to the broadcast call.
socket_protos::BroadcastItem broadcastItem(broadcast_protos::BusinessType type,
                                           const google::protobuf::Message& payload)
{
    socket_protos::BroadcastItem item;
    item.set_business_type(type);
    item.set_payload(payload.SerializeAsString());
    return item;
}

socket_protos::BroadcastItem chatItem(const std::string& room, const std::string& nick,
                                      const std::string& text)
{
    chat_protos::PublicChatNotify notify;
    notify.set_roomid(room);
    // The sender's uuid is derived from the nick, so lines sent under one nick come from one
    // sender.
    notify.set_uuid("sim-" + nick);
    notify.set_nick(nick);
    notify.mutable_info()->set_chat_type(0);
    notify.mutable_info()->set_text_msg(text);
    return broadcastItem(broadcast_protos::BusinessType_Chat, notify);
}

std::string fromHex(const std::string& hex)
{
    std::string bytes;
    // Reads two digits per byte, so "0A1F" gives the bytes 0x0A and 0x1F. The loop condition needs
    // a full pair, so an odd digit at the end is dropped.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

void reached(httplib::Response& response, int sessions)
{
    response.set_content("{\"reached\":" + std::to_string(sessions) + "}", "application/json");
}

} // namespace

void addControlRoutes(httplib::Server& server, SimState& state, ChatServer& chat)
{
    server.Get("/status", [&chat](const httplib::Request&, httplib::Response& response) {
        const ChatStatus status = chat.status();
        std::string rooms;
        // The comma goes before each entry but the first, which gives "a":2,"b":1 with none
        // trailing.
        for (const auto& [room, count] : status.rooms)
            rooms += (rooms.empty() ? "\"" : ",\"") + room + "\":" + std::to_string(count);
        response.set_content("{\"sessions\":" + std::to_string(status.sessions) +
                                 ",\"loggedIn\":" + std::to_string(status.loggedIn) +
                                 ",\"heartBeats\":" + std::to_string(status.heartBeats) +
                                 ",\"roomHeartBeats\":" + std::to_string(status.roomHeartBeats) +
                                 ",\"rooms\":{" + rooms + "}}",
                             "application/json");
    });
    server.Post("/chat", [&chat](const httplib::Request& request, httplib::Response& response) {
        const std::string room = param(request, "room");
        // The same room serves as delivery target and as the room named in the payload. An empty
        // one reaches every session.
        reached(response, chat.broadcast(room, {chatItem(room, param(request, "nick"),
                                                         param(request, "text"))}));
    });
    server.Post("/gift/free", [&chat](const httplib::Request& request,
                                      httplib::Response& response) {
        const std::string room = param(request, "room");
        broadcast_protos::FreeGiftNotify gift;
        gift.set_nick(param(request, "nick"));
        // Without payloadRoom the payload names the delivery room. Setting it apart lets a test
        // deliver a gift that claims to belong to another room.
        gift.set_roomid(param(request, "payloadRoom", room.c_str()));
        gift.set_giftid(static_cast<int>(number(request, "gift", 0)));
        gift.set_count(static_cast<uint32_t>(number(request, "count", 1)));
        reached(response, chat.broadcast(room, {broadcastItem(broadcast_protos::BusinessType_FreeGift, gift)}));
    });
    server.Post("/gift/paid", [&chat](const httplib::Request& request,
                                      httplib::Response& response) {
        const std::string room = param(request, "room");
        broadcast_protos::PaidGiftNotify gift;
        gift.set_nick(param(request, "nick"));
        gift.set_roomid(param(request, "payloadRoom", room.c_str()));
        // A paid gift's id is passed on as text, unlike the free gift's, which is parsed as a
        // number.
        gift.set_giftid(param(request, "gift"));
        gift.set_count(static_cast<uint32_t>(number(request, "count", 1)));
        gift.set_flag(static_cast<uint32_t>(number(request, "flag", 1)));
        reached(response, chat.broadcast(room, {broadcastItem(broadcast_protos::BusinessType_PaidGift, gift)}));
    });
    server.Post("/broadcast", [&chat](const httplib::Request& request,
                                      httplib::Response& response) {
        socket_protos::BroadcastItem any;
        // The kind is not checked against the known business types, so a test can send a number
        // the receiver has no handler for.
        any.set_business_type(static_cast<broadcast_protos::BusinessType>(number(request, "kind", 0)));
        any.set_payload(fromHex(param(request, "payload")));
        reached(response, chat.broadcast(param(request, "room"), {any}));
    });
    server.Post("/flood", [&chat](const httplib::Request& request, httplib::Response& response) {
        const std::string room = param(request, "room");
        const long long count = number(request, "count", 0);
        // A rate of at least 1 keeps the division in the loop below from dividing by zero.
        const long long rate = std::max(1LL, number(request, "rate", 1000));
        const auto start = std::chrono::steady_clock::now();
        int sent = 0;
        for (long long i = 0; i < count; ++i) {
            std::this_thread::sleep_until(start + std::chrono::microseconds(i * 1000000 / rate));
            // Counts lines that reached at least one session, not deliveries: one line to three
            // sessions adds 1. The request is answered only after the last line.
            sent += chat.broadcast(room, {chatItem(room, "flood", std::to_string(i))}) > 0 ? 1 : 0;
        }
        response.set_content("{\"sent\":" + std::to_string(sent) + "}", "application/json");
    });
    server.Post("/drop", [&chat](const httplib::Request&, httplib::Response&) { chat.dropAll(); });
    server.Post("/heartbeats", [&state](const httplib::Request& request, httplib::Response&) {
        // Only an exact "0" stops the answers; a missing parameter resumes them.
        state.setAnswerHeartbeats(param(request, "answer", "1") != "0");
    });
    server.Post("/garbage", [&chat](const httplib::Request& request, httplib::Response&) {
        chat.sendGarbage(param(request, "kind", "malformed"),
                         static_cast<int>(number(request, "count", 1)),
                         param(request, "sticky") == "1");
    });
    server.Post("/variant", [&state](const httplib::Request& request, httplib::Response& response) {
        // With a call parameter the request picks a variant by name and the body is ignored. A
        // failed selection is answered with 404.
        if (request.has_param("call")) {
            if (!state.selectVariant(param(request, "call"), param(request, "name")))
                response.status = 404;
            return;
        }
        Variant variant;
        // A variant must name the call it applies to, so one without is refused like unreadable
        // JSON, before the state is touched.
        if (!google::protobuf::util::JsonStringToMessage(request.body, &variant).ok() ||
            variant.call().empty()) {
            response.status = 400;
            return;
        }
        state.setVariant(variant);
    });
}

} // namespace castrel_sim
