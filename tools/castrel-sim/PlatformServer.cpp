#include "PlatformServer.h"

#include "login.pb.h"
#include "persona.pb.h"
#include "privilege.pb.h"
#include "socket_wire.pb.h"

#include <QuorvelSettings.h>
#include <SecurityUtil.h>

#include <QBuffer>
#include <QColor>
#include <QCryptographicHash>
#include <QImage>

#include <cstdlib>
#include <functional>

namespace castrel_sim {
namespace {

using socket_protos::PlatformReply;

// A missing parameter and an empty one look the same to the callers, and either becomes 0 where
// the value is then passed to atoi.
std::string param(const httplib::Request& request, const char* name)
{
    return request.has_param(name) ? request.get_param_value(name) : std::string();
}

// Fills a successful sign-in: token, artist and privilege answers, each serialized into its own
// bytes field, so a reader must parse the outer reply first and then each part.
void fillSignIn(const Account& account, PlatformReply& reply)
{
    login_protos::GetTokenRsp token;
    token.set_result(0);
    token.set_uuid(account.uuid());
    token.set_nick_name(account.nick());
    token.set_token(account.token());
    token.set_tick_token(account.access_token());
    reply.set_token_rsp(token.SerializeAsString());

    persona_protos::GetArtistInfoRsp artist;
    artist.set_result(0);
    // An account with neither a room nor a home id gets result 0 but no info, so the reader must
    // test for the field rather than rely on the result.
    if (!account.artist_room().empty() || !account.home_id().empty()) {
        artist.mutable_info()->set_room(account.artist_room());
        artist.mutable_info()->set_home_id(account.home_id());
        artist.mutable_info()->set_uuid(account.uuid());
        artist.mutable_info()->set_nick(account.nick());
    }
    reply.set_artist_rsp(artist.SerializeAsString());

    privilege_protos::QueryUUIDPrivilegeRsp privileges;
    privileges.set_result(0);
    for (const Privilege& entry : account.privileges()) {
        auto* data = privileges.add_data();
        data->set_sociatyid(entry.sociatyid());
        data->set_sociaty_name(entry.sociaty_name());
        data->set_roomid(entry.roomid());
        data->set_room_name(entry.room_name());
        data->set_privilege(entry.privilege());
    }
    reply.set_privilege_rsp(privileges.SerializeAsString());
    reply.set_code(0);
}

// The outer code 1 says the token step failed, and the reason is in the nested token answer. The
// artist and privilege parts stay unset.
void fillTokenFailure(uint32_t result, PlatformReply& reply)
{
    login_protos::GetTokenRsp token;
    token.set_result(result);
    reply.set_code(1);
    reply.set_token_rsp(token.SerializeAsString());
}

// The scenario's own answer to a sign-in of this account (null: unknown).
PlatformReply signInReply(const Account* account, bool passwordMatches)
{
    PlatformReply reply;
    // An unknown account and a wrong password give the same result 3. The order matters: a ban
    // shows only after the password matched, and an account that is no artist gets code 2 without
    // any token answer.
    if (!account || !passwordMatches)
        fillTokenFailure(3, reply);
    else if (account->banned_result() != 0)
        fillTokenFailure(account->banned_result(), reply);
    else if (!account->artist())
        reply.set_code(2);
    else
        fillSignIn(*account, reply);
    return reply;
}

// Room "1001" and uuid "u7" with suffix "_b" give the base followed by "/1001_u7_b"; an empty
// suffix gives the primary address.
std::string pushUrl(const SimState& state, const std::string& roomId, const Account& account,
                    const char* suffix)
{
    return state.rtmpBase() + "/" + roomId + "_" + account.uuid() + suffix;
}

// Checks the token, then the room's ban, then the account's right to the room. The first failure
// decides the error type, so a banned room reports 7 even to an account without rights there.
PlatformReply goLiveReply(SimState& state, const httplib::Request& request)
{
    PlatformReply reply;
    const std::string roomId = param(request, "roomid");
    const Account* account = state.findByToken(param(request, "uuid"), param(request, "access_token"));
    if (!account) {
        reply.set_code(1);
        reply.set_error_type(3);
        return reply;
    }
    // The ban is looked up by number but the privilege below by text: "007" is checked as room 7
    // here, yet matches only a privilege whose room id is written "007".
    if (state.roomBanned(std::atoi(roomId.c_str()))) {
        reply.set_code(2);
        reply.set_error_type(7);
        return reply;
    }
    bool allowed = false;
    // Going live needs an entry with privilege 2 for this very room; other levels, or level 2
    // elsewhere, do not count.
    for (const Privilege& entry : account->privileges())
        allowed = allowed || (entry.roomid() == roomId && entry.privilege() == 2);
    if (!allowed) {
        reply.set_code(2);
        reply.set_error_type(4);
        return reply;
    }
    reply.set_code(0);
    reply.set_primary_push_url(pushUrl(state, roomId, *account, ""));
    reply.set_secondary_push_url(pushUrl(state, roomId, *account, "_b"));
    return reply;
}

// The answer a variant gives instead of the scenario's.
PlatformReply variantReply(SimState& state, const Variant& variant, const httplib::Request& request,
                           const std::string& call)
{
    PlatformReply reply;
    // A goLive variant with code 0 still runs the scenario's checks and only alters the addresses,
    // so a bad token or a banned room fails as usual.
    if (call == "goLive" && variant.code() == 0) {
        reply = goLiveReply(state, request);
        if (variant.no_secondary())
            reply.clear_secondary_push_url();
        // The variant's address replaces both push addresses, but only in a successful reply, so a
        // refusal never carries one.
        if (variant.has_push_url() && reply.code() == 0) {
            reply.set_primary_push_url(variant.push_url());
            reply.clear_secondary_push_url();
        }
        return reply;
    }
    // Failed sign-ins need the nested token answer, because the variant's result is carried there
    // and not in the outer reply.
    if ((call == "login" || call == "tokenLogin") && variant.code() == 1) {
        fillTokenFailure(variant.result(), reply);
        return reply;
    }
    // A ban list given to another call makes a reply of the wrong kind.
    reply.mutable_banned_rooms()->CopyFrom(variant.banned_rooms());
    reply.set_code(variant.code());
    reply.set_error_type(variant.error_type());
    return reply;
}

// Answers one platform call: with the variant in force for it, if any,
// else with what the scenario says.
void answer(SimState& state, const std::string& call, const httplib::Request& request,
            httplib::Response& response, const std::function<PlatformReply()>& scenarioReply)
{
    // Looked up once, so all steps below work from the same settings. They run in a fixed order,
    // and the first of HTTP status, malformed and body that is set ends the request.
    const std::optional<Variant> variant = state.variant(call);
    // The delay comes before every other step, so it can be combined with any of them, for
    // instance a late HTTP failure.
    if (variant && variant->delay_ms() > 0)
        state.delay(std::chrono::milliseconds(variant->delay_ms()));
    // Status 0 means not set. Both 0 and 200 go on to the normal body.
    if (variant && variant->http_status() != 0 && variant->http_status() != 200) {
        response.status = variant->http_status();
        response.set_content("castrel-sim: failure on request", "text/plain");
        return;
    }
    if (variant && variant->malformed()) {
        // A protobuf parser gives up at the first byte: 'n' is 0x6E, whose low three bits give
        // wire type 6, which the format does not define.
        response.set_content("no reply\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff", "application/x-protobuf");
        return;
    }
    // Tests presence rather than content, so a variant can also ask for an empty body.
    if (variant && variant->has_body()) {
        response.set_content(variant->body(), "application/x-protobuf");
        return;
    }
    // The route's lambda runs only when no variant is in force; with one, the variant's reply
    // takes its place entirely.
    const PlatformReply reply = variant ? variantReply(state, *variant, request, call) : scenarioReply();
    std::string body = reply.SerializeAsString();
    // Cuts the serialized bytes, not the message: a limit of 40 leaves the first 40 of 100 bytes.
    // Limit 0 means no cut, and the size test keeps resize from padding a shorter body with zeros.
    if (variant && variant->truncate_to() > 0 && variant->truncate_to() < body.size())
        body.resize(variant->truncate_to());
    response.set_content(body, "application/x-protobuf");
}

// The colour comes from the first three bytes of the uuid's MD5, so an account gets the same
// picture on each request and different accounts can usually be told apart.
QByteArray avatarPng(const std::string& uuid)
{
    const QByteArray digest = QCryptographicHash::hash(QByteArray::fromStdString(uuid),
                                                       QCryptographicHash::Md5);
    QImage image(30, 30, QImage::Format_RGB32);
    // QByteArray holds plain char, which may be signed. The casts keep bytes from 0x80 up within
    // the 0 to 255 that QColor accepts.
    image.fill(QColor(static_cast<unsigned char>(digest[0]), static_cast<unsigned char>(digest[1]),
                      static_cast<unsigned char>(digest[2])));
    // Draws a white 10 by 10 square in the middle, pixels 10 to 19 both ways.
    for (int y = 10; y < 20; ++y) {
        for (int x = 10; x < 20; ++x)
            image.setPixel(x, y, qRgb(255, 255, 255));
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

// Returns the text with its surrounding quotes. Quotes and backslashes are escaped, while control
// characters are left out rather than escaped.
std::string jsonText(const std::string& text)
{
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed, and
        // Chinese names would be dropped as control characters.
        if (static_cast<unsigned char>(c) < 0x20)
            continue;
        quoted += c;
    }
    return quoted + "\"";
}

std::string toHex(const std::string& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    // Unsigned bytes keep the shift within the 16 digits: 0xAF gives index 10 and then 15, so
    // "AF".
    for (const unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

// The outside-login payload of an account, as the platform's web site hands
// it to the program: the account as JSON, DES-encrypted, in hexadecimal.
std::string thirdLoginLink(const Account& account)
{
    const std::string json = "{\"AccountType\":" + std::to_string(account.type()) +
                             ",\"Username\":" + jsonText(account.username()) +
                             ",\"Password\":" + jsonText(account.password()) + "}";
    // The program reading the link must decrypt with the same key, so both sides depend on this
    // setting. The result is raw bytes, hence the hexadecimal in the link.
    const std::string cipher =
        SecurityUtil::DesEncrypt(json, quorvel::settings::text("thirdLoginDataKey"));
    return "quorvel://login?data=" + toHex(cipher);
}

// Escapes double quotes too, so the result also fits inside a double-quoted attribute. Working
// character by character keeps the ampersands it writes from being escaped again.
std::string htmlText(const std::string& text)
{
    std::string escaped;
    for (const char c : text) {
        switch (c) {
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        case '&': escaped += "&amp;"; break;
        case '"': escaped += "&quot;"; break;
        default: escaped += c;
        }
    }
    return escaped;
}

// The title is escaped here but the body is inserted as it stands, so callers must escape any text
// they put in it.
std::string page(const std::string& title, const std::string& body)
{
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + htmlText(title) +
           "</title></head><body><h1>" + htmlText(title) + "</h1>" + body + "</body></html>";
}

void oauthPage(SimState& state, int loginType, const char* title, const httplib::Request& request,
               httplib::Response& response)
{
    std::string links;
    std::string first;
    for (const Account& account : state.scenario().accounts()) {
        if (account.type() != loginType)
            continue;
        // Kept unescaped because the redirect needs the plain address; only the copy written into
        // the page is escaped.
        const std::string link = thirdLoginLink(account);
        if (first.empty())
            first = link;
        links += "<p><a href=\"" + htmlText(link) + "\">" + htmlText(account.nick()) + "</a></p>";
    }
    // ?redirect=1 goes straight on with the first account, as the provider
    // does once the user has agreed.
    if (request.has_param("redirect") && !first.empty()) {
        // With no account of this type there is nothing to go on with, so even a redirect request
        // falls through to the page and its notice.
        response.set_redirect(first);
        return;
    }
    if (links.empty())
        links = "<p>No account of this kind.</p>";
    response.set_content(page(title, links), "text/html; charset=utf-8");
}

} // namespace

void addPlatformRoutes(httplib::Server& server, SimState& state)
{
    server.Post("/platform/login/password", [&state](const httplib::Request& request,
                                                     httplib::Response& response) {
        answer(state, "login", request, response, [&] {
            const Account* account = state.findAccount(std::atoi(param(request, "login_type").c_str()),
                                                       param(request, "username"));
            // The null test comes first because the lookup may find no account; signInReply then
            // answers as for a wrong password.
            return signInReply(account, account && account->password() == param(request, "password"));
        });
    });
    server.Post("/platform/login/token", [&state](const httplib::Request& request,
                                                  httplib::Response& response) {
        answer(state, "tokenLogin", request, response, [&] {
            const Account* account =
                state.findByToken(param(request, "uuid"), param(request, "access_token"));
            // Handled before signInReply, which would turn a null account into result 3. Result 0
            // tells a spent token apart from a wrong password.
            if (!account) {
                PlatformReply reply;
                fillTokenFailure(0, reply); // the token has run out
                return reply;
            }
            // The token takes the place of the password, so that check counts as passed; the ban
            // and artist checks still apply.
            return signInReply(account, true);
        });
    });
    server.Get("/platform/rooms/banned", [&state](const httplib::Request& request,
                                                  httplib::Response& response) {
        answer(state, "banList", request, response, [&] {
            PlatformReply reply;
            reply.set_code(0);
            reply.mutable_banned_rooms()->CopyFrom(state.scenario().banned_rooms());
            return reply;
        });
    });
    server.Post("/platform/live/start", [&state](const httplib::Request& request,
                                                 httplib::Response& response) {
        answer(state, "goLive", request, response, [&] { return goLiveReply(state, request); });
    });
    server.Post("/platform/login/phone-code", [&state](const httplib::Request& request,
                                                       httplib::Response& response) {
        answer(state, "phoneCode", request, response, [&] {
            const std::string phone = param(request, "phone");
            PlatformReply reply;
            // Accepts exactly 11 ASCII digits. A "+" or a space fails even if the length fits.
            const bool valid = phone.size() == 11 &&
                               phone.find_first_not_of("0123456789") == std::string::npos;
            reply.set_code(valid ? 0 : 1);
            return reply;
        });
    });
    server.Get(R"(/avatar/fac/fac_([^/?]+))", [&state](const httplib::Request& request,
                                                       httplib::Response& response) {
        // Avatars are images, not platform replies, so this route handles variants itself and
        // honours only delay, body and HTTP status, in that order.
        const std::optional<Variant> variant = state.variant("avatar");
        if (variant && variant->delay_ms() > 0)
            state.delay(std::chrono::milliseconds(variant->delay_ms()));
        if (variant && variant->has_body()) {
            response.set_content(variant->body(), "image/png");
            return;
        }
        const std::string uuid = request.matches[1];
        if ((variant && variant->http_status() != 0) || !state.findByUuid(uuid)) {
            // The variant's status wins over 404, even for a known account, and is sent without a
            // picture.
            response.status = variant && variant->http_status() ? variant->http_status() : 404;
            return;
        }
        const QByteArray png = avatarPng(uuid);
        // The size is passed explicitly because PNG data contains zero bytes, at which a plain C
        // string would end.
        response.set_content(png.constData(), static_cast<size_t>(png.size()), "image/png");
    });
    server.Get("/oauth/qq", [&state](const httplib::Request& request, httplib::Response& response) {
        oauthPage(state, 3, "QQ登录", request, response);
    });
    server.Get("/oauth/weixin", [&state](const httplib::Request& request,
                                         httplib::Response& response) {
        oauthPage(state, 4, "微信登录", request, response);
    });
    server.Get("/oauth/weibo", [&state](const httplib::Request& request,
                                        httplib::Response& response) {
        oauthPage(state, 5, "微博登录", request, response);
    });
    // Matches "/site" and "/site/help" but not "/sitemap", since anything after the name must
    // begin with a slash. The page shows the requested path, so a test can see which address was
    // opened.
    server.Get(R"(/(site|halvorn|nimbrel)(/.*)?)", [](const httplib::Request& request,
                                                       httplib::Response& response) {
        response.set_content(page("Quorvel", "<p>" + htmlText(request.path) + "</p>"),
                             "text/html; charset=utf-8");
    });
}

} // namespace castrel_sim
