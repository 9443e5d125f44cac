/*
 * Supplies the expected shape of the four .proto files as plain rows, together with the list of
 * messages that the generated code registered, so that a test can hold one against the other. The
 * rows carry only text and numbers; generatedMessages alone reads the generated pool, going from
 * each file name to its top-level messages and down into their nested ones. The file-name
 * constants tie the parts together, since the same strings key the pool look-up and fill the file
 * column of the rows. Tables are built on first use and handed out by const reference.
 */
#include "SchemaTable.h"

#include <google/protobuf/descriptor.h>

namespace quorvel::protos::test {

namespace {

// One-letter labels keep a field row on one line. R means Required, so Repeated goes by P. All
// three have the same type, so a wrong letter still compiles and shows up only when the test
// compares the row with labelOf for that field.
constexpr Label R = Label::Required;
constexpr Label O = Label::Optional;
constexpr Label P = Label::Repeated;

// These four spellings must be exactly what FieldDescriptor::TypeName returns for the scalar
// types, because the test compares the text itself. "uint" or "UINT32" here would fail every row
// that uses the constant. Scalars have no leading dot; that mark is kept for message and enum
// names.
constexpr const char* U32 = "uint32";
// int32 and uint32 share the varint encoding and give the same bytes for small positive values,
// but a negative int32 is sign-extended to ten bytes and the generated accessors differ in type.
// The rows therefore keep them apart even under one field name: rank is int32 in IntimacyInfo and
// uint32 in GetArtistIntimacyRsp.
constexpr const char* I32 = "int32";
// bytes and string look alike on the wire, both length-delimited, but string is meant to hold
// UTF-8 while bytes may hold anything. Nearly all text-like fields here are bytes. Token.uuid is
// the single string row, so the uuid of Token and the uuid of GetTokenRsp differ in type although
// they share a name.
constexpr const char* BYT = "bytes";
constexpr const char* STR = "string";

// The pool finds a file by the exact name it was registered under, which is the path protoc was
// given relative to its import root. These names have no directory part, so generating the code
// from another root, for example as "protos/login.proto", would make each look-up return null
// until the constants follow.
constexpr const char* LOGIN = "login.proto";
constexpr const char* PERSONA = "persona.proto";
constexpr const char* PRIV = "privilege.proto";
constexpr const char* CHAT = "chat.proto";

// Appends a message and everything nested in it to out, outer before inner, and leaves what out
// already holds in place. For GetTokenRsp it adds GetTokenRsp and then GetTokenRsp.ThirdInfo. The
// message must not be null, as it is dereferenced at once. A map field would also add an entry
// here, because protobuf represents it by a synthetic nested message.
void collectMessages(const google::protobuf::Descriptor* message, std::vector<const google::protobuf::Descriptor*>& out)
{
    // Pushing before the loop is what puts an outer message ahead of its nested ones; after the
    // loop the order would be reversed. Only the pointer is stored, and the descriptor stays the
    // property of its pool.
    out.push_back(message);
    // Each nested type goes through the same function, so any depth is covered. A message without
    // nested types has a count of 0, which ends the recursion.
    for (int i = 0; i < message->nested_type_count(); ++i)
        collectMessages(message->nested_type(i), out);
}

} // namespace

// This list decides which files the checks cover: generatedMessages, the start-up probe and the
// enum count all loop over it. A new schema file has to be added here as well as to the tables,
// because rows alone do not bring its generated messages into the comparison.
const std::vector<std::string>& schemaFiles()
{
    // The vector has to be a function-local static. The test calls this function from the
    // constructor of a namespace-scope object, before main, and the language does not fix the
    // order in which such objects are built across source files. A local static is built by the
    // first call, whenever that comes, and the initialisation is thread-safe. The char pointers it
    // is filled from are constexpr and so need no run-time set-up.
    static const std::vector<std::string> files = {LOGIN, PERSONA, PRIV, CHAT};
    return files;
}

// Builds a new vector on each call, in the order of schemaFiles, then declaration order within a
// file, with nested messages directly after their outer one. login.proto gives 12 entries: 11
// top-level messages plus GetTokenRsp.ThirdInfo, which comes seventh, straight after GetTokenRsp.
// The test uses the result to find messages that have no row in messageTable, so it is taken from
// the pool and not from the table.
std::vector<const google::protobuf::Descriptor*> generatedMessages()
{
    std::vector<const google::protobuf::Descriptor*> out;
    for (const std::string& name : schemaFiles()) {
        // FindFileByName returns null for a name that the generated pool does not know, for
        // instance when the generated source for that file is not linked into the program.
        const auto* file = google::protobuf::DescriptorPool::generated_pool()->FindFileByName(name);
        // The null check sits in the loop condition and is evaluated before message_type_count, so
        // an unknown file adds nothing and the other files are still walked. The result is then
        // merely shorter. The tests report the absent file themselves, through their own look-ups
        // by name.
        for (int i = 0; file && i < file->message_type_count(); ++i)
            collectMessages(file->message_type(i), out);
    }
    // The vector belongs to the caller, but the descriptors it points to belong to the generated
    // pool. They must not be deleted, and they stay valid until the protobuf library is shut down.
    return out;
}

// One row per message, nested ones included, in any order. The test looks each message up by name,
// so the rows can be grouped by topic: IsUserCanLiveReq is the ninth privilege row here but the
// second message of privilege.proto. The fields inside a row are different. They are compared by
// position, so they must follow declaration order, which is ascending number order.
const std::vector<MessageRows>& messageTable()
{
    // Field numbers are written out and not counted from the position, because they may have gaps.
    // In GetTokenReq the fifth entry is number 6 and the seventh is number 9. The number is what
    // goes on the wire, so closing a gap would break peers that already speak the protocol. The
    // file column matters too: persona.proto and privilege.proto both have an ArtistInfo, and only
    // the package taken from the file tells them apart. Names are compared letter by letter, so
    // ModfiyNickReq and expiress_time stay as they are.
    static const std::vector<MessageRows> table = {
        // login.proto
        {LOGIN, "AuthData", {{1, R, U32, "login_type"}, {2, R, BYT, "account_name"}, {3, R, U32, "timestamp"}, {4, R, BYT, "md5_pwd"}}},
        {LOGIN, "GetPhoneVerifyCodeReq", {{1, R, BYT, "phone_number"}}},
        {LOGIN, "GetPhoneVerifyCodeRsp", {{1, R, U32, "result"}}},
        {LOGIN, "Token", {{1, O, STR, "uuid"}, {2, O, BYT, "gtkey"}, {3, O, U32, "ip"}, {4, O, U32, "expiress_time"}, {5, O, U32, "gen_time"}}},
        {LOGIN, "GetTokenReq", {{1, R, U32, "login_type"}, {2, R, BYT, "account_name"}, {3, R, BYT, "auth_data"},
                                {4, O, U32, "is_tourist"}, {6, O, BYT, "password"}, {7, O, BYT, "md5_pwd_2"},
                                {9, O, BYT, "device_id"}, {10, O, U32, "channelsource"}, {11, O, BYT, "roomid"},
                                {12, O, BYT, "artistid"}, {13, O, BYT, "nick"}}},
        {LOGIN, "GetTokenRsp", {{1, R, U32, "result"}, {2, O, BYT, "uuid"}, {3, O, BYT, "errmsg"}, {4, O, BYT, "auth_key"},
                                {5, O, BYT, "token"}, {6, O, ".login_protos.GetTokenRsp.ThirdInfo", "third_info"},
                                {7, O, BYT, "nick_name"}, {8, O, BYT, "tick_token"}, {9, O, BYT, "country"},
                                {10, O, BYT, "star"}, {11, O, U32, "first_enter"}, {12, O, BYT, "pic"}, {13, O, U32, "status"}}},
        {LOGIN, "GetTokenRsp.ThirdInfo", {{1, O, BYT, "third_uuid"}, {2, O, BYT, "third_token"}}},
        {LOGIN, "QueryTokenReq", {{1, R, BYT, "tick_token"}, {2, R, BYT, "uuid"}}},
        {LOGIN, "QueryTokenRsp", {{1, R, U32, "result"}, {2, O, ".login_protos.GetTokenRsp", "token_rsp"}}},
        {LOGIN, "UserNickInfo", {{1, R, BYT, "uuid"}, {2, R, BYT, "nick_name"}}},
        {LOGIN, "ModfiyNickReq", {{1, R, BYT, "uuid"}, {2, R, BYT, "nick_name"}}},
        {LOGIN, "ModfiyNickRsp", {{1, R, U32, "result"}, {2, O, U32, "error_code"}}},

        // persona.proto: statistics, users, labels, intimacy and income
        {PERSONA, "ArtistLeaveOutStatistic", {{1, R, BYT, "artistid"}, {2, O, BYT, "roomid"}, {3, O, U32, "live_income"}, {4, O, U32, "live_time"}, {5, O, U32, "num"}}},
        {PERSONA, "GetArtistLeaveOutStatisticReq", {{1, R, BYT, "artistid"}}},
        {PERSONA, "GetArtistLeaveOutStatisticRsp", {{1, R, U32, "result"}, {2, O, ".persona_protos.ArtistLeaveOutStatistic", "statistic"}}},
        {PERSONA, "UserInfo", {{1, R, BYT, "user_id"}, {2, O, BYT, "nick"}, {3, O, U32, "level"}, {5, O, U32, "now_honor"}, {6, P, U32, "honors"}}},
        {PERSONA, "GetUserInfoReq", {{1, R, BYT, "user_id"}}},
        {PERSONA, "GetUserInfoRsp", {{1, R, U32, "result"}, {2, O, BYT, "errmsg"}, {3, O, ".persona_protos.UserInfo", "user_info"}}},
        {PERSONA, "UserNickInfo", {{1, R, BYT, "uuid"}, {2, O, BYT, "nick"}}},
        {PERSONA, "GetUserNickInfoReq", {{1, R, BYT, "uuid"}}},
        {PERSONA, "GetUserNickInfoRsp", {{1, R, U32, "result"}, {2, O, BYT, "errmsg"}, {3, O, ".persona_protos.UserNickInfo", "user_info"}}},
        {PERSONA, "LabelInfo", {{1, R, BYT, "id"}, {2, R, BYT, "labelName"}}},
        {PERSONA, "GetLabelInfoReq", {{1, O, BYT, "rid"}}},
        {PERSONA, "GetLabelInfoRsp", {{1, R, U32, "result"}, {2, P, ".persona_protos.LabelInfo", "labels"}}},
        {PERSONA, "IntimacyInfo", {{1, R, BYT, "to_uuid"}, {2, R, BYT, "nick"}, {3, R, U32, "intimacy"}, {4, O, I32, "rank"},
                                   {5, O, I32, "level"}, {6, O, I32, "style"}, {7, O, U32, "freegiftintimacy"}, {8, O, U32, "next_level"}}},
        {PERSONA, "GetIntimacyInfoReq", {{1, R, BYT, "uuid"}}},
        {PERSONA, "GetIntimacyInfoRsp", {{1, R, U32, "result"}, {2, P, ".persona_protos.IntimacyInfo", "info"}, {3, O, U32, "type"}}},
        {PERSONA, "GetUserInRoomInfoReq", {{1, R, BYT, "uuid"}, {2, R, I32, "flag"}, {3, O, BYT, "artist_id"}}},
        {PERSONA, "GetUserInRoomInfoRsp", {{1, R, U32, "result"}, {2, R, BYT, "nick"}, {3, O, I32, "money"}, {4, O, I32, "total_consume"}, {5, O, I32, "week_consume"}}},
        {PERSONA, "GetArtistNickReq", {{1, R, BYT, "artist_id"}}},
        {PERSONA, "GetArtistNickRsp", {{1, R, U32, "result"}, {2, R, BYT, "nick"}}},
        {PERSONA, "GetArtistIncomeReq", {{1, R, BYT, "artist_id"}, {2, O, U32, "type"}}},
        {PERSONA, "GetArtistIncomeRsp", {{1, R, U32, "result"}, {2, O, I32, "income"}}},

        // persona.proto: city and star, login and personal info, intimacy rules, badges, search
        {PERSONA, "UserCityStarInfo", {{2, O, BYT, "country"}, {3, O, BYT, "city"}, {4, O, BYT, "star"}, {5, O, BYT, "sex"}}},
        {PERSONA, "GetUserCityStarReq", {{1, R, BYT, "uuid"}}},
        {PERSONA, "GetUserCityStarRsp", {{1, R, U32, "result"}, {2, O, ".persona_protos.UserCityStarInfo", "info"}}},
        {PERSONA, "SetUserCityStarReq", {{1, R, BYT, "uuid"}, {2, O, ".persona_protos.UserCityStarInfo", "info"}}},
        {PERSONA, "SetUserCityStarRsp", {{1, R, U32, "result"}}},
        {PERSONA, "GetArtistPopularityReq", {{1, R, BYT, "uuid"}}},
        {PERSONA, "GetArtistPopularityRsp", {{1, R, U32, "result"}, {2, R, U32, "value"}}},
        {PERSONA, "GetLoginInfoReq", {{1, R, BYT, "uuid"}}},
        {PERSONA, "GetLoginInfoRsp", {{1, R, U32, "result"}, {2, O, I32, "flag"}, {3, O, BYT, "nick"}, {4, O, U32, "peerage"}}},
        {PERSONA, "GetPersonalInfoReq", {{1, R, BYT, "uuid"}, {2, R, I32, "flag"}}},
        {PERSONA, "GetPersonalInfoRsp", {{1, R, U32, "result"}, {2, O, BYT, "nick"}, {3, O, BYT, "country"}, {4, O, BYT, "star"}}},
        {PERSONA, "GetArtistIntimacyReq", {{1, R, BYT, "uuid"}, {2, R, BYT, "artist_id"}}},
        {PERSONA, "GetArtistIntimacyRsp", {{1, R, U32, "result"}, {2, O, U32, "intimacy"}, {3, O, U32, "rank"}, {4, O, U32, "style"}, {5, O, BYT, "nick"}}},
        {PERSONA, "IntimacyRecord", {{1, R, BYT, "uuid"}, {2, R, BYT, "artist_id"}, {3, R, U32, "intimacy"}, {4, R, U32, "style"}}},
        {PERSONA, "FsIntimacyLevel", {{1, R, U32, "fs_start_intimacy"}, {2, R, U32, "fs_end_intimacy"}, {3, R, U32, "fs_level"}, {4, R, U32, "level"}}},
        {PERSONA, "GetFsIntimacyRuleReq", {{1, O, U32, "fill"}}},
        {PERSONA, "GetFsIntimacyRuleRsp", {{1, R, U32, "result"}, {2, P, ".persona_protos.FsIntimacyLevel", "list"}}},
        {PERSONA, "IntimacyBadge", {{2, O, BYT, "badge_touuid"}, {3, O, U32, "badge"}}},
        {PERSONA, "SetIntimacyBadgeReq", {{1, R, BYT, "uuid"}, {2, R, BYT, "artist_id"}, {3, R, U32, "style"}}},
        {PERSONA, "SetIntimacyBadgeRsp", {{1, R, U32, "result"}, {2, O, U32, "error"}}},
        {PERSONA, "GetSearchReq", {{1, R, U32, "flag"}, {2, O, BYT, "uuid"}, {3, O, BYT, "nick"}}},
        {PERSONA, "YLUserInfo", {{1, R, BYT, "uuid"}, {2, O, BYT, "nick"}}},
        {PERSONA, "GetSearchRsp", {{1, R, U32, "result"}, {2, P, ".persona_protos.YLUserInfo", "info_list"}}},

        // persona.proto: artist information, classes, rooms, intimacy, feedback and money
        {PERSONA, "ArtistInfo", {{1, P, BYT, "label_name"}, {2, O, BYT, "cre_date"}, {3, O, BYT, "sociaty"}, {4, O, BYT, "room"},
                                 {5, O, BYT, "home_id"}, {6, O, U32, "income"}, {7, O, BYT, "uuid"}, {8, O, BYT, "nick"}, {9, O, BYT, "roomid"}}},
        {PERSONA, "GetArtistInfoReq", {{1, R, BYT, "artist_id"}}},
        {PERSONA, "GetArtistInfoRsp", {{1, R, U32, "result"}, {2, O, ".persona_protos.ArtistInfo", "info"}}},
        {PERSONA, "ArtistClassTypeItem", {{1, R, U32, "class_id"}, {2, R, BYT, "class_name"}}},
        {PERSONA, "GetArtistClassTypeReq", {{1, R, BYT, "uuid"}}},
        {PERSONA, "GetArtistClassTypeRsp", {{1, R, U32, "result"}, {2, P, ".persona_protos.ArtistClassTypeItem", "items"}}},
        {PERSONA, "ArtistClassItem", {{1, R, U32, "rank"}, {2, R, BYT, "artist_id"}, {3, R, BYT, "nick"}, {4, P, BYT, "class"},
                                      {5, O, BYT, "recomment_class"}, {7, O, BYT, "roomid"}, {8, O, U32, "status"}, {9, O, BYT, "address"},
                                      {10, O, U32, "play"}, {11, O, U32, "room_people_num"}, {12, O, BYT, "star"}}},
        {PERSONA, "GetArtistClassInfoReq", {{1, R, U32, "class_type"}, {2, O, U32, "index"}, {3, O, U32, "len"}}},
        {PERSONA, "GetArtistClassInfoRsp", {{1, R, U32, "result"}, {2, P, ".persona_protos.ArtistClassItem", "items"}, {3, O, U32, "index"}}},
        {PERSONA, "ContributionRecord", {{1, R, BYT, "uuid"}, {2, R, BYT, "artist_id"}, {3, R, U32, "contribution"}}},
        {PERSONA, "GetRoomNameReq", {{1, R, BYT, "roomid"}}},
        {PERSONA, "GetRoomNameRsp", {{1, R, U32, "result"}, {2, O, BYT, "sociaty_name"}}},
        {PERSONA, "IntimacyData", {{1, O, BYT, "uuid"}, {2, O, U32, "intimacy"}}},
        {PERSONA, "GetIntimacyByRankReq", {{1, R, BYT, "artist_id"}, {2, R, U32, "rank"}}},
        {PERSONA, "GetIntimacyByRankRsp", {{1, R, U32, "result"}, {2, O, ".persona_protos.IntimacyData", "data"}}},
        {PERSONA, "GetRoomByHomeReq", {{1, R, BYT, "home_id"}}},
        {PERSONA, "GetRoomByHomeRsp", {{1, R, U32, "result"}, {2, O, BYT, "roomid"}}},
        {PERSONA, "IsArtistReq", {{1, R, BYT, "uuid"}}},
        {PERSONA, "IsArtistRsp", {{1, R, U32, "result"}, {2, O, U32, "flag"}}},
        {PERSONA, "FeedBackReq", {{1, R, BYT, "uuid"}, {2, R, BYT, "title"}, {3, R, BYT, "content"}}},
        {PERSONA, "FeedBackRsp", {{1, R, U32, "result"}}},
        {PERSONA, "GetIntimacyListReq", {{1, R, BYT, "uuid"}}},
        {PERSONA, "IntimacyItem", {{1, R, BYT, "artist_id"}, {2, R, BYT, "nick"}, {3, R, U32, "intimacy"}, {4, O, U32, "rank"},
                                   {5, O, U32, "contribution"}, {6, O, U32, "needintimacy"}}},
        {PERSONA, "GetIntimacyListRsp", {{1, R, U32, "result"}, {2, P, ".persona_protos.IntimacyItem", "list"}}},
        {PERSONA, "GetMoneyReq", {{1, R, BYT, "uuid"}}},
        {PERSONA, "GetMoneyRsp", {{1, R, U32, "result"}, {2, R, U32, "money"}}},

        // persona.proto: single-item requests and the notification
        {PERSONA, "GetPhoneVersionReq", {{1, R, U32, "uuid"}, {2, O, U32, "type"}}},
        {PERSONA, "GetPhoneVersionRsp", {{1, R, U32, "result"}, {2, R, BYT, "id"}, {3, R, BYT, "url"}, {4, O, BYT, "minid"}}},
        {PERSONA, "GetBadgeReq", {{1, R, BYT, "uuid"}}},
        {PERSONA, "GetBadgeRsp", {{1, R, U32, "result"}, {2, O, U32, "flag"}, {3, O, BYT, "artist_id"}, {4, O, U32, "badge"}}},
        {PERSONA, "SetArtistNickReq", {{1, R, BYT, "uuid"}, {2, R, BYT, "nick"}}},
        {PERSONA, "SetArtistNickRsp", {{1, R, U32, "result"}, {2, O, U32, "error_code"}}},
        {PERSONA, "SetToBeArtistReq", {{1, R, BYT, "uuid"}, {2, R, BYT, "type"}}},
        {PERSONA, "SetToBeArtistRsp", {{1, R, U32, "result"}}},
        {PERSONA, "SetRadioIntimacyReq", {{1, R, BYT, "uuid"}, {2, R, I32, "flag"}}},
        {PERSONA, "SetRadioIntimacyRsp", {{1, R, U32, "result"}}},
        {PERSONA, "GetVirtualUserCntReq", {{1, R, BYT, "roomid"}}},
        {PERSONA, "GetVirtualUserCntRsp", {{1, R, U32, "result"}, {2, O, U32, "count"}}},
        {PERSONA, "PersonaNotify", {{1, O, U32, "money_changed"}, {2, O, BYT, "nick"}, {3, O, ".persona_protos.UserCityStarInfo", "csi"}}},
        {PERSONA, "PicAuditCommitReq", {{1, R, U32, "type"}, {2, R, BYT, "id"}, {3, R, BYT, "pic_url"}, {4, O, BYT, "ext"}}},
        {PERSONA, "PicAuditCommitRsp", {{1, R, U32, "result"}}},

        // persona.proto: listings and device information
        {PERSONA, "GetAdvArtistInfoReq", {{1, P, BYT, "uuid"}}},
        {PERSONA, "AdvArtistInfoData", {{1, R, BYT, "uuid"}, {2, O, BYT, "nick"}, {3, O, BYT, "class_name"}, {4, O, BYT, "country"},
                                        {5, O, BYT, "live_roomid"}, {6, O, U32, "live_client_num"}}},
        {PERSONA, "GetAdvArtistInfoRsp", {{1, R, U32, "result"}, {2, P, ".persona_protos.AdvArtistInfoData", "artists"}}},
        {PERSONA, "GetROOMSUserNumReq", {{1, P, BYT, "roomid"}}},
        {PERSONA, "RoomNum", {{1, R, BYT, "roomid"}, {2, R, U32, "user_num"}}},
        {PERSONA, "GetROOMSUserNumRsp", {{1, R, U32, "result"}, {2, P, ".persona_protos.RoomNum", "room_num"}}},
        {PERSONA, "GetArtistWallReq", {{1, O, BYT, "uuid"}}},
        {PERSONA, "ArtistList", {{1, P, ".persona_protos.ArtistInfo", "artists"}}},
        {PERSONA, "GetArtistWallRsp", {{1, R, U32, "result"}, {2, O, ".persona_protos.ArtistList", "artists"}}},
        {PERSONA, "UploadDeviceInfoReq", {{1, R, BYT, "uuid"}, {2, R, BYT, "deviceid"}, {3, R, ".persona_protos.DeviceType", "devicetype"}}},
        {PERSONA, "UploadDeviceInfoRsp", {{1, R, U32, "result"}}},
        {PERSONA, "GetArtistInfoBySociatyReq", {{1, R, BYT, "roomid"}}},
        {PERSONA, "GetArtistInfoBySociatyRsp", {{1, R, U32, "result"}, {2, O, ".persona_protos.ArtistList", "artists"}}},

        // privilege.proto: invitations and kick-outs
        {PRIV, "InviteStatus", {{1, O, BYT, "uuid"}, {2, O, BYT, "invite_uuid"}, {3, O, BYT, "roomid"}, {4, O, U32, "time"}}},
        {PRIV, "InviteArtistLiveReq", {{1, R, BYT, "uuid"}, {2, R, BYT, "roomid"}, {3, R, BYT, "invite_uuid"}}},
        {PRIV, "InviteArtistLiveRsp", {{1, R, ".privilege_protos.RESULT_TYPE", "result"}}},
        {PRIV, "NotifyInviteLive", {{1, R, BYT, "uuid"}, {2, R, BYT, "nick"}, {3, O, BYT, "streamuri"}, {4, O, BYT, "secure_token"}}},
        {PRIV, "NotifyInviteLiveResult", {{1, R, BYT, "uuid"}, {2, R, BYT, "nick"}, {3, R, ".privilege_protos.REPLY_TYPE", "type"}}},
        {PRIV, "KickOutArtistLiveReq", {{1, R, BYT, "uuid"}, {2, R, BYT, "to_uuid"}, {3, R, BYT, "roomid"}}},
        {PRIV, "KickOutArtistLiveRsp", {{1, R, ".privilege_protos.RESULT_TYPE", "result"}}},
        {PRIV, "NotifyKickOut", {{1, R, BYT, "uuid"}, {2, R, BYT, "nick"}, {3, R, BYT, "to_uuid"}, {4, R, BYT, "to_nick"}}},

        // privilege.proto: live permission and going live
        {PRIV, "IsUserCanLiveReq", {{1, R, BYT, "uuid"}, {2, R, BYT, "roomid"}, {3, O, U32, "room_check"}}},
        {PRIV, "IsUserCanLiveRsp", {{1, R, U32, "result"}, {2, O, U32, "status"}}},
        {PRIV, "GoToLiveReq", {{1, R, BYT, "uuid"}, {2, R, BYT, "roomid"}}},
        {PRIV, "GoToLiveRsp", {{1, R, U32, "result"}, {2, O, BYT, "streamuri"}, {3, O, BYT, "secure_token"}}},
        {PRIV, "ArtistInfo", {{1, R, BYT, "uuid"}, {2, R, BYT, "nick"}}},
        {PRIV, "GetRoomCanLiveArtistReq", {{1, R, BYT, "uuid"}, {2, R, BYT, "roomid"}}},
        {PRIV, "GetRoomCanLiveArtistRsp", {{1, R, ".privilege_protos.RESULT_TYPE", "result"}, {2, P, ".privilege_protos.ArtistInfo", "infos"}}},

        // privilege.proto: privilege information and setting
        {PRIV, "PrivilegeInfo", {{1, O, BYT, "uuid"}, {2, O, BYT, "roomid"}, {3, O, U32, "privilege"}, {4, O, U32, "entry"},
                                 {5, O, U32, "speak"}, {6, O, U32, "is_artist"}, {7, O, U32, "can_play"}, {8, O, U32, "status"}}},
        {PRIV, "GetUserPrivilegeReq", {{1, R, BYT, "uuid"}, {2, R, BYT, "roomid"}}},
        {PRIV, "GetUserPrivilegeRsp", {{1, R, ".privilege_protos.RESULT_TYPE", "result"}, {2, O, ".privilege_protos.PrivilegeInfo", "info"}}},
        {PRIV, "SetUserPrivilegeReq", {{1, R, BYT, "uuid"}, {2, O, BYT, "roomid"}, {3, R, BYT, "to_uuid"}, {4, R, U32, "privilege"}, {5, O, U32, "type"}}},
        {PRIV, "SetUserPrivilegeRsp", {{1, R, ".privilege_protos.RESULT_TYPE", "result"}}},

        // privilege.proto: privilege change, speech and entry bans, blacklist
        {PRIV, "NotifySetPrivilege", {{1, R, BYT, "uuid"}, {2, R, BYT, "nick"}, {3, R, BYT, "to_uuid"}, {4, R, BYT, "to_nick"}, {5, R, U32, "privilege"}}},
        {PRIV, "ProhibitRelieveSpeakReq", {{1, R, BYT, "uuid"}, {2, R, BYT, "roomid"}, {3, R, BYT, "to_uuid"}, {5, R, U32, "flag"}}},
        {PRIV, "ProhibitRelieveEntryReq", {{1, R, BYT, "uuid"}, {2, R, BYT, "roomid"}, {3, R, BYT, "to_uuid"}, {4, R, U32, "flag"}}},
        {PRIV, "SetBlackListReq", {{1, R, BYT, "uuid"}, {2, R, BYT, "to_uuid"}, {3, R, BYT, "roomid"}, {4, R, U32, "flag"}}},
        {PRIV, "ProhibitRelieveSpeakRsp", {{1, R, ".privilege_protos.RESULT_TYPE", "result"}}},
        {PRIV, "ProhibitRelieveEntryRsp", {{1, R, ".privilege_protos.RESULT_TYPE", "result"}}},
        {PRIV, "SetBlackListRsp", {{1, R, ".privilege_protos.RESULT_TYPE", "result"}}},
        {PRIV, "NotifyProhibitSpeak", {{1, R, BYT, "uuid"}, {2, R, BYT, "nick"}, {3, R, BYT, "to_uuid"}, {4, R, BYT, "to_nick"}, {5, R, BYT, "roomid"}, {6, R, U32, "flag"}}},
        {PRIV, "NotifyProhibitEntry", {{1, R, BYT, "uuid"}, {2, R, BYT, "nick"}, {3, R, BYT, "to_uuid"}, {4, R, BYT, "to_nick"}, {5, R, BYT, "roomid"}, {6, R, U32, "flag"}}},
        {PRIV, "NotifyBlack", {{1, R, BYT, "uuid"}, {2, R, BYT, "nick"}, {3, R, BYT, "to_uuid"}, {4, R, BYT, "to_nick"}, {5, R, BYT, "roomid"}, {6, R, U32, "flag"}}},
        {PRIV, "NotifyInviteResult", {{1, R, BYT, "uuid"}, {2, R, BYT, "nick"}, {3, R, ".privilege_protos.REPLY_TYPE", "type"}}},

        // privilege.proto: room, artist, guild and user bans
        {PRIV, "RoomBannedReq", {{1, R, BYT, "uuid"}, {2, R, BYT, "roomid"}, {3, O, BYT, "complaint_id"}, {4, O, BYT, "ban_reason"}, {5, R, U32, "type"}}},
        {PRIV, "ArtistBannedReq", {{1, R, BYT, "uuid"}, {2, R, BYT, "artist_id"}, {3, O, BYT, "complaint_id"}, {4, O, BYT, "ban_reason"}, {5, R, U32, "type"}}},
        {PRIV, "SociatyBannedReq", {{1, R, BYT, "uuid"}, {2, R, BYT, "sociaty_id"}, {3, O, BYT, "ban_reason"}, {4, R, U32, "type"}}},
        {PRIV, "UserBannedReq", {{1, R, BYT, "uuid"}, {2, R, U32, "status"}}},
        {PRIV, "UserBannedNotify", {{1, R, BYT, "uuid"}, {2, R, U32, "status"}}},
        {PRIV, "RoomBannedRsp", {{1, R, U32, "result"}}},
        {PRIV, "ArtistBannedRsp", {{1, R, U32, "result"}}},
        {PRIV, "SociatyBannedRsp", {{1, R, U32, "result"}}},
        {PRIV, "UserBannedRsp", {{1, R, U32, "result"}}},

        // privilege.proto: privilege and home queries
        {PRIV, "QueryUUIDPrivilegeReq", {{1, R, BYT, "uuid"}}},
        {PRIV, "PrivilegeData", {{1, O, BYT, "sociatyid"}, {2, O, BYT, "sociaty_name"}, {3, O, BYT, "roomid"}, {4, O, BYT, "room_name"}, {5, R, U32, "privilege"}}},
        {PRIV, "QueryUUIDPrivilegeRsp", {{1, R, U32, "result"}, {2, P, ".privilege_protos.PrivilegeData", "data"}}},
        {PRIV, "QueryUUIDHomeIdReq", {{1, R, BYT, "uuid"}}},
        {PRIV, "QueryUUIDHomeIdRsp", {{1, R, U32, "result"}, {2, O, BYT, "homeid"}, {3, O, BYT, "home_name"}}},

        // chat.proto
        {CHAT, "ChatInfo", {{1, O, U32, "chat_type"}, {2, O, BYT, "text_msg"}}},
        {CHAT, "PublicChatFilterReq", {{1, R, BYT, "content"}}},
        {CHAT, "PublicChatFilterRsp", {{1, R, BYT, "filtered_content"}}},
        {CHAT, "SendPublicChatReq", {{1, R, BYT, "uuid"}, {2, O, BYT, "nick"}, {3, R, BYT, "roomid"}, {4, R, ".chat_protos.ChatInfo", "info"},
                                     {5, O, BYT, "to_uuid"}, {6, O, BYT, "to_nick"}, {7, O, U32, "privilege"}, {8, O, U32, "rank"}}},
        {CHAT, "SendPublicChatRsp", {{1, R, U32, "result"}, {2, O, BYT, "errmsg"}}},
        {CHAT, "PublicChatNotify", {{1, R, BYT, "roomid"}, {2, R, BYT, "uuid"}, {3, O, BYT, "nick"}, {4, R, ".chat_protos.ChatInfo", "info"},
                                    {5, O, BYT, "to_uuid"}, {6, O, BYT, "to_nick"}, {7, O, U32, "privilege"}, {8, O, U32, "rank"}}},
    };
    // The rows are checked both ways: each must match a generated message, no message may be
    // listed twice, and each generated message must have a row. Adding a message to a .proto file
    // therefore takes a row here and, for a top-level one, its name at the right place in the
    // test's fileFrames. The reference stays valid until static objects are destroyed.
    return table;
}

// Unlike messages, enum values are matched by position and must keep the order of the .proto file,
// even where the numbers do not ascend: PRIVILEGE_TYPE runs from 5 down to 0. The order has a
// meaning in proto2, where an unset enum field reads as the first declared value. An unset
// REPLY_TYPE field would read as ACCEPT, which is 1, so sorting or regrouping the values can
// change behaviour without changing a number.
const std::vector<EnumRows>& enumTable()
{
    // Numbers may jump, as in SUBCMDPERSONA from 1 to 7, and they need to be unique only within
    // their own enum: 1 is a sub-command in all four files. Value names follow a wider rule.
    // Protobuf puts them in the scope that encloses the enum, here the package, so two enums of
    // one file cannot share a value name. Commands and sub-commands have no field of their enum
    // type in messageTable, so these rows are the only place where the tables pin their numbers.
    static const std::vector<EnumRows> table = {
        {LOGIN, "CMDLOGIN", {{"CMD_LOGIN", 112}, {"CMD_LOGIN_INNER", 113}}},
        {LOGIN, "SUBCMDLOGIN", {{"SUBCMD_GET_TOKEN", 1}, {"SUBCMD_QUERY_TOKEN", 2}, {"SUBCMD_GET_PHONE_VERIFY_CODE", 3}, {"SUBCMD_TCPACCESS", 4}}},
        {LOGIN, "SUBCMDLOGININNER", {{"SUBCMD_MODFIY_NICK", 1}}},
        {LOGIN, "LoginType", {{"LoginType_QQ", 3}, {"LoginType_WeiXin", 4}, {"LoginType_WeiBo", 5}, {"LoginType_PhoneNum", 6},
                              {"LoginType_Halvorn", 8}, {"LoginType_Brask", 10}, {"LoginType_Nimbrel", 11}, {"LoginType_Tovin", 12}}},
        {LOGIN, "MachineType", {{"MachineType_Android", 1}, {"MachineType_iOS", 2}, {"MachineType_Windows", 3}, {"MachineType_Web", 4},
                                {"MachineType_Android_TOV", 11}}},

        {PERSONA, "CMDPERSONA", {{"CMD_PERSONA", 117}}},
        {PERSONA, "SUBCMDPERSONA", {
            {"SUBCMD_GET_USER_INFO", 1}, {"SUBCMD_YL_SELECT_USER_INFO", 7}, {"SUBCMD_GET_LABEL_INFO", 8},
            {"SUBCMD_GET_INTIMACY_INFO", 10}, {"SUBCMD_GET_USER_INROOM_INFO", 11}, {"SUBCMD_GET_ARTIST_NICK", 12},
            {"SUBCMD_GET_ARTIST_INCOME", 13}, {"SUBCMD_GET_USER_CITY_STAR", 14}, {"SUBCMD_SET_USER_CITY_STAR", 15},
            {"SUBCMD_GET_ARTIST_POPULARITY", 16}, {"SUBCMD_GET_LOGININFO", 19}, {"SUBCMD_GET_PERSONAL_INFO", 20},
            {"SUBCMD_GET_ARTIST_INTIMACY", 21}, {"SUBCMD_GET_INTIMACY_FS_RULE", 22}, {"SUBCMD_SET_INTIMACY_BADGE_STYLE", 23},
            {"SUBCMD_GET_SEARCH", 24}, {"SUBCMD_GET_ARTIST_INFO", 25}, {"SUBCMD_GET_ROOM_NAME", 26},
            {"SUBCMD_GET_INTIMACY_BY_RANK", 27}, {"SUBCMD_GET_ROOM_BY_HOME", 28}, {"SUBCMD_IS_ARTIST", 31},
            {"SUBCMD_FEED_BACK", 32}, {"SUBCMD_INTIMACY_LIST", 33}, {"SUBCMD_GET_MONEY", 34}, {"SUBCMD_GET_VERSION", 35},
            {"SUBCMD_GET_BADGE", 36}, {"SUBCMD_SET_ARTIST_NICK", 37}, {"SUBCMD_SET_TOBE_ARTIST", 38},
            {"SUBCMD_SET_INTIMACY_RADIO", 39}, {"SUBCMD_GET_VIRTUAL_USER_COUNT", 40}, {"SUBCMD_GET_ARTIST_CLASS_INFO", 41},
            {"SUBCMD_GET_ARTIST_CLASS_TYPE", 48}, {"SUBCMD_COMMIT_PICAUDIT", 49}, {"SUBCMD_GET_ADVARTISTINFO", 50},
            {"SUBCMD_GET_ROOMS_USERNUM", 51}, {"SUBCMD_GET_ARTIST_WALL", 52}, {"SUBCMD_UPLOAD_DEVICE_INFO", 53},
            {"SUBCMD_GET_ARTIST_LEAVEOUT_STATISTIC", 54}, {"SUBCMD_GET_ARTISTINFO_BY_SOCIATY", 55}}},
        {PERSONA, "DeviceType", {{"IOS", 1}, {"ANDROID_TOV", 2}, {"ANDROID_ZEL", 3}}},

        {PRIV, "CMDPRIVILEGE", {{"CMD_PRIVILEGE", 118}}},
        {PRIV, "SUBCMDPRIVILEGE", {
            {"SUBCMD_GET_USER_PRIVILEGE", 1}, {"SUBCMD_INVITE_ARTIST_LIVE", 2}, {"SUBCMD_REQUIRE_GO_LIVE", 4},
            {"SUBCMD_GET_CAN_LIVE_ARTIST", 5}, {"SUBCMD_SET_USER_PRIVILEGE", 6}, {"SUBCMD_PROHIBIT_RELIEVE_SPEAK", 7},
            {"SUBCMD_PROHIBIT_RELIEVE_ENTRY", 8}, {"SUBCMD_KICKOUT", 9}, {"SUBCMD_IS_USER_CAN_LIVE", 19},
            {"SUBCMD_SET_BLACK_LIST", 21}, {"SUBCMD_ROOM_BANNED", 24}, {"SUBCMD_ARTIST_BANNED", 25},
            {"SUBCMD_SOCIATY_BANNED", 32}, {"SUBCMD_USER_ALL_ROOMAUTHORITY", 33}, {"SUBCMD_GET_ARTIST_HOMEID", 34},
            {"SUBCMD_USER_BANNED", 35}}},
        {PRIV, "PRIVILEGE_TYPE", {{"SUPER_MANAGER", 5}, {"SOCIATY_OWNER", 4}, {"VICE_PRESIDENT", 3}, {"ARTIST", 2},
                                  {"ROOM_MANAGER", 1}, {"ORDINARY_MEMBER", 0}}},
        {PRIV, "RESULT_TYPE", {
            {"SUCCESS", 0}, {"NOPRIVILEGE", 1}, {"ERROR", 2}, {"SOMEONEPLAYING", 3}, {"TIMEOUT", 4}, {"CANLIVE", 5},
            {"CANNOTLIVE", 6}, {"NOROOM", 7}, {"NOONEPLAYING", 8}, {"HOMENOTSUPPORT", 9}, {"ARTIST_BANNED", 10},
            {"ALREADY_PLAYING", 11}, {"SAVE_STATUS_ERROR", 12}, {"ARTIST_CANNOT_SET", 13}, {"USER_BANNED", 14},
            {"USER_ROOM_BANNED", 15}}},
        {PRIV, "REPLY_TYPE", {{"ACCEPT", 1}, {"REJECT", 2}}},

        {CHAT, "CMDCHAT", {{"CMD_PUBCHAT", 104}, {"CMD_CHAT_INNER_FILTER", 105}}},
        {CHAT, "SUBCMDCHAT", {{"SUBCMD_SEND_PUBLIC_CHAT", 1}}},
        {CHAT, "ChatType", {{"ChatType_Word", 1}}},
    };
    // The test counts these rows against the top-level enums of the four files, 5 + 3 + 5 + 3 =
    // 16. An enum added to a .proto file without a row makes the counts differ. Enums declared
    // inside a message would not be part of that sum; a separate test requires that there are
    // none.
    return table;
}

} // namespace quorvel::protos::test
