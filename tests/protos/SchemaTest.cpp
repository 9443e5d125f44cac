// The generated descriptors against the schemas as documented: file frames,
// message and enum order, every field and every enum value.

#include "SchemaTable.h"

#include "chat.pb.h"
#include "login.pb.h"
#include "persona.pb.h"
#include "privilege.pb.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/message.h>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::EnumDescriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;
using google::protobuf::MessageFactory;

namespace quorvel::protos::test {
namespace {

// Looked up while static objects are built, before main runs: each schema
// file must already sit in the generated pool by then.
struct PoolAtStartup {
    // Keeps the answer as it was before main. A look-up made later, inside a test, could not tell
    // whether the file had been registered by that time.
    std::map<std::string, bool> found;
    // Only records the results and asserts nothing, since no test is running yet.
    // EveryFileIsRegisteredBeforeMainAndFoundByName reads them later.
    PoolAtStartup()
    {
        for (const std::string& name : schemaFiles())
            found[name] = DescriptorPool::generated_pool()->FindFileByName(name) != nullptr;
    }
};
// Being at namespace scope is the point of this object: its constructor runs during static
// initialisation. As a local in the test it would look at the pool too late.
const PoolAtStartup poolAtStartup;

// What is expected of one file apart from fields and enum values. FileFramesMatch compares it
// member by member.
struct FileFrame {
    std::string name;
    // Written without a trailing dot, as FileDescriptor::package returns it.
    std::string package;
    std::string javaOuterClassname;
    std::string javaPackage; // empty: option not set
    // Top-level names in declaration order, so GetTokenRsp.ThirdInfo does not appear.
    std::vector<std::string> messages;
    std::vector<std::string> enums;
};

// This is where declaration order of messages is pinned; messageTable leaves it open. Moving a
// message within a .proto file changes its descriptor index and fails here, although its encoding
// stays the same.
const std::vector<FileFrame>& fileFrames()
{
    static const std::vector<FileFrame> frames = {
        {"login.proto", "login_protos", "LoginProtos", "",
         {"AuthData", "GetPhoneVerifyCodeReq", "GetPhoneVerifyCodeRsp", "Token", "GetTokenReq", "GetTokenRsp",
          "QueryTokenReq", "QueryTokenRsp", "UserNickInfo", "ModfiyNickReq", "ModfiyNickRsp"},
         {"CMDLOGIN", "SUBCMDLOGIN", "SUBCMDLOGININNER", "LoginType", "MachineType"}},
        {"persona.proto", "persona_protos", "PersonaProtos", "",
         {"ArtistLeaveOutStatistic", "GetArtistLeaveOutStatisticReq", "GetArtistLeaveOutStatisticRsp", "UserInfo",
          "GetUserInfoReq", "GetUserInfoRsp", "UserNickInfo", "GetUserNickInfoReq", "GetUserNickInfoRsp", "LabelInfo",
          "GetLabelInfoReq", "GetLabelInfoRsp", "IntimacyInfo", "GetIntimacyInfoReq", "GetIntimacyInfoRsp",
          "GetUserInRoomInfoReq", "GetUserInRoomInfoRsp", "GetArtistNickReq", "GetArtistNickRsp", "GetArtistIncomeReq",
          "GetArtistIncomeRsp",
          "UserCityStarInfo", "GetUserCityStarReq", "GetUserCityStarRsp", "SetUserCityStarReq", "SetUserCityStarRsp",
          "GetArtistPopularityReq", "GetArtistPopularityRsp", "GetLoginInfoReq", "GetLoginInfoRsp", "GetPersonalInfoReq",
          "GetPersonalInfoRsp", "GetArtistIntimacyReq", "GetArtistIntimacyRsp", "IntimacyRecord", "FsIntimacyLevel",
          "GetFsIntimacyRuleReq", "GetFsIntimacyRuleRsp", "IntimacyBadge", "SetIntimacyBadgeReq", "SetIntimacyBadgeRsp",
          "GetSearchReq", "YLUserInfo", "GetSearchRsp",
          "ArtistInfo", "GetArtistInfoReq", "GetArtistInfoRsp", "ArtistClassTypeItem", "GetArtistClassTypeReq",
          "GetArtistClassTypeRsp", "ArtistClassItem", "GetArtistClassInfoReq", "GetArtistClassInfoRsp",
          "ContributionRecord", "GetRoomNameReq", "GetRoomNameRsp", "IntimacyData", "GetIntimacyByRankReq",
          "GetIntimacyByRankRsp", "GetRoomByHomeReq", "GetRoomByHomeRsp", "IsArtistReq", "IsArtistRsp", "FeedBackReq",
          "FeedBackRsp", "GetIntimacyListReq", "IntimacyItem", "GetIntimacyListRsp", "GetMoneyReq", "GetMoneyRsp",
          "GetPhoneVersionReq", "GetPhoneVersionRsp", "GetBadgeReq", "GetBadgeRsp", "SetArtistNickReq",
          "SetArtistNickRsp", "SetToBeArtistReq", "SetToBeArtistRsp", "SetRadioIntimacyReq", "SetRadioIntimacyRsp",
          "GetVirtualUserCntReq", "GetVirtualUserCntRsp", "PersonaNotify", "PicAuditCommitReq", "PicAuditCommitRsp",
          "GetAdvArtistInfoReq", "AdvArtistInfoData", "GetAdvArtistInfoRsp", "GetROOMSUserNumReq", "RoomNum",
          "GetROOMSUserNumRsp", "GetArtistWallReq", "ArtistList", "GetArtistWallRsp", "UploadDeviceInfoReq",
          "UploadDeviceInfoRsp", "GetArtistInfoBySociatyReq", "GetArtistInfoBySociatyRsp"},
         {"CMDPERSONA", "SUBCMDPERSONA", "DeviceType"}},
        {"privilege.proto", "privilege_protos", "PrivilegeProtos", "",
         {"InviteStatus", "IsUserCanLiveReq", "IsUserCanLiveRsp", "PrivilegeInfo", "GetUserPrivilegeReq",
          "GetUserPrivilegeRsp", "InviteArtistLiveReq", "InviteArtistLiveRsp", "NotifyInviteLive",
          "NotifyInviteLiveResult", "KickOutArtistLiveReq", "KickOutArtistLiveRsp", "NotifyKickOut", "GoToLiveReq",
          "GoToLiveRsp", "ArtistInfo", "GetRoomCanLiveArtistReq", "GetRoomCanLiveArtistRsp", "SetUserPrivilegeReq",
          "SetUserPrivilegeRsp", "NotifySetPrivilege", "ProhibitRelieveSpeakReq", "ProhibitRelieveSpeakRsp",
          "NotifyProhibitSpeak", "ProhibitRelieveEntryReq", "ProhibitRelieveEntryRsp", "NotifyProhibitEntry",
          "NotifyInviteResult", "SetBlackListReq", "SetBlackListRsp", "NotifyBlack", "RoomBannedReq", "RoomBannedRsp",
          "ArtistBannedReq", "ArtistBannedRsp", "SociatyBannedReq", "SociatyBannedRsp", "QueryUUIDPrivilegeReq",
          "PrivilegeData", "QueryUUIDPrivilegeRsp", "QueryUUIDHomeIdReq", "QueryUUIDHomeIdRsp", "UserBannedReq",
          "UserBannedRsp", "UserBannedNotify"},
         {"CMDPRIVILEGE", "SUBCMDPRIVILEGE", "PRIVILEGE_TYPE", "RESULT_TYPE", "REPLY_TYPE"}},
        {"chat.proto", "chat_protos", "ChatProtos", "com.quorvel.castrel.protos",
         {"ChatInfo", "PublicChatFilterReq", "PublicChatFilterRsp", "SendPublicChatReq", "SendPublicChatRsp",
          "PublicChatNotify"},
         {"CMDCHAT", "SUBCMDCHAT", "ChatType"}},
    };
    return frames;
}

// Returns null for an unknown name, so callers assert on the result before they use it.
const FileDescriptor* findFile(const std::string& name)
{
    return DescriptorPool::generated_pool()->FindFileByName(name);
}

// Puts a field's type in the form used by the table, so that both sides compare as text. A uint32
// field gives "uint32", and the info field of SendPublicChatReq gives ".chat_protos.ChatInfo".
std::string typeOf(const FieldDescriptor* field)
{
    switch (field->type()) {
    // Messages and enums need their own cases because TypeName would return just "message" or
    // "enum" and lose which one is meant. full_name has no leading dot, so it is added here.
    case FieldDescriptor::TYPE_MESSAGE:
        return "." + field->message_type()->full_name();
    case FieldDescriptor::TYPE_ENUM:
        return "." + field->enum_type()->full_name();
    default:
        return FieldDescriptor::TypeName(field->type());
    }
}

Label labelOf(const FieldDescriptor* field)
{
    // A proto2 field has exactly one of the three labels, so whatever is neither required nor
    // repeated is optional.
    if (field->is_required())
        return Label::Required;
    return field->is_repeated() ? Label::Repeated : Label::Optional;
}

TEST(ProtoSchema, EveryFileIsRegisteredBeforeMainAndFoundByName)
{
    for (const std::string& name : schemaFiles()) {
        SCOPED_TRACE(name);
        // at() throws for a name that was never probed, whereas operator[] would not compile on
        // the const map. Both sides loop over schemaFiles, so the keys agree.
        EXPECT_TRUE(poolAtStartup.found.at(name));
        ASSERT_NE(findFile(name), nullptr);
    }
    // Look-ups by message name reach the same default instances as the
    // generated classes themselves.
    const auto prototypeOf = [](const char* fullName) {
        // An unknown name yields null, which can never equal the address of a default instance, so
        // the comparisons below fail cleanly and nothing is dereferenced.
        const Descriptor* d = DescriptorPool::generated_pool()->FindMessageTypeByName(fullName);
        return d ? MessageFactory::generated_factory()->GetPrototype(d) : nullptr;
    };
    EXPECT_EQ(prototypeOf("login_protos.GetTokenRsp"), &login_protos::GetTokenRsp::default_instance());
    // The nested type has two spellings: a dot in the descriptor name, an underscore in the
    // generated C++ class.
    EXPECT_EQ(prototypeOf("login_protos.GetTokenRsp.ThirdInfo"), &login_protos::GetTokenRsp_ThirdInfo::default_instance());
    EXPECT_EQ(prototypeOf("persona_protos.GetArtistInfoRsp"), &persona_protos::GetArtistInfoRsp::default_instance());
    EXPECT_EQ(prototypeOf("privilege_protos.QueryUUIDPrivilegeRsp"), &privilege_protos::QueryUUIDPrivilegeRsp::default_instance());
    EXPECT_EQ(prototypeOf("chat_protos.PublicChatNotify"), &chat_protos::PublicChatNotify::default_instance());
    // Same name, two packages, two different messages.
    EXPECT_NE(prototypeOf("persona_protos.ArtistInfo"), prototypeOf("privilege_protos.ArtistInfo"));
    EXPECT_NE(prototypeOf("persona_protos.UserNickInfo"), prototypeOf("login_protos.UserNickInfo"));
}

TEST(ProtoSchema, FileFramesMatch)
{
    for (const FileFrame& frame : fileFrames()) {
        SCOPED_TRACE(frame.name);
        const FileDescriptor* file = findFile(frame.name);
        // ASSERT leaves the whole test, so the frames after a missing file are not compared in
        // that run.
        ASSERT_NE(file, nullptr);
        // Required fields exist only in proto2, and the tables rely on them.
        EXPECT_EQ(file->syntax(), FileDescriptor::SYNTAX_PROTO2);
        EXPECT_EQ(file->package(), frame.package);
        // With no imports, each message or enum type named in a field comes from the field's own
        // file. That is why persona.proto and login.proto each declare a UserNickInfo.
        EXPECT_EQ(file->dependency_count(), 0);
        EXPECT_EQ(file->service_count(), 0);
        EXPECT_EQ(file->extension_count(), 0);

        // The java names are the only options: anything else (optimize_for
        // in particular) would change the generated classes.
        google::protobuf::FileOptions expected;
        expected.set_java_outer_classname(frame.javaOuterClassname);
        // Setting an empty string would still mark the option as present and serialize it as a tag
        // with length 0, so the bytes would not match a file that leaves it out.
        if (!frame.javaPackage.empty())
            expected.set_java_package(frame.javaPackage);
        // Comparing the serialized bytes covers all options at once, including ones this test does
        // not name.
        EXPECT_EQ(file->options().SerializeAsString(), expected.SerializeAsString());

        std::vector<std::string> messages;
        for (int i = 0; i < file->message_type_count(); ++i)
            messages.push_back(file->message_type(i)->name());
        // Vector equality checks count, names and order together.
        EXPECT_EQ(messages, frame.messages);

        std::vector<std::string> enums;
        for (int i = 0; i < file->enum_type_count(); ++i)
            enums.push_back(file->enum_type(i)->name());
        EXPECT_EQ(enums, frame.enums);
    }
}

TEST(ProtoSchema, MessagesCarryNoOptionsDefaultsOrNesting)
{
    for (const Descriptor* message : generatedMessages()) {
        SCOPED_TRACE(message->full_name());
        // The one nested type of all four files.
        const bool isTokenRsp = message->full_name() == "login_protos.GetTokenRsp";
        EXPECT_EQ(message->nested_type_count(), isTokenRsp ? 1 : 0);
        EXPECT_EQ(message->enum_type_count(), 0);
        EXPECT_EQ(message->oneof_decl_count(), 0);
        EXPECT_EQ(message->extension_range_count(), 0);
        EXPECT_EQ(message->extension_count(), 0);
        // Size 0 means that no option is set at all; even one written out with its default value
        // would take up bytes.
        EXPECT_EQ(message->options().ByteSizeLong(), 0u);
        for (int i = 0; i < message->field_count(); ++i) {
            const FieldDescriptor* field = message->field(i);
            SCOPED_TRACE(field->name());
            EXPECT_FALSE(field->has_default_value());
            // Unpacked is the proto2 default for repeated numbers. UserInfo.honors, field 6, sends
            // 1 and 2 as 30 01 30 02 in hex; packed it would be 32 02 01 02.
            EXPECT_FALSE(field->is_packed());
            EXPECT_EQ(field->options().ByteSizeLong(), 0u);
        }
    }
    for (const std::string& name : schemaFiles()) {
        const FileDescriptor* file = findFile(name);
        ASSERT_NE(file, nullptr);
        for (int i = 0; i < file->enum_type_count(); ++i)
            EXPECT_EQ(file->enum_type(i)->options().ByteSizeLong(), 0u);
    }
}

TEST(ProtoSchema, EveryFieldMatchesTheTable)
{
    // Full names seen so far. The set serves twice: to catch a message listed twice, and
    // afterwards to find generated messages without a row.
    std::set<std::string> tabled;
    for (const MessageRows& rows : messageTable()) {
        const FileDescriptor* file = findFile(rows.file);
        ASSERT_NE(file, nullptr) << rows.file;
        // For the nested row this gives login_protos.GetTokenRsp.ThirdInfo, the same form as
        // full_name.
        const std::string fullName = file->package() + "." + rows.message;
        SCOPED_TRACE(fullName);
        // The search goes through the pool because the look-up on the file itself finds top-level
        // messages only and would miss ThirdInfo.
        const Descriptor* message = file->pool()->FindMessageTypeByName(fullName);
        ASSERT_NE(message, nullptr);
        // The pool spans all files, so this confirms that the message was declared in the file its
        // row names.
        EXPECT_EQ(message->file(), file);
        EXPECT_TRUE(tabled.insert(fullName).second) << "listed twice";

        // Declaration order is ascending number order in every message.
        ASSERT_EQ(message->field_count(), static_cast<int>(rows.fields.size()));
        // The count was asserted just before, so i is a valid index into rows.fields as well.
        for (int i = 0; i < message->field_count(); ++i) {
            const FieldRow& row = rows.fields[i];
            const FieldDescriptor* field = message->field(i);
            SCOPED_TRACE(row.name);
            EXPECT_EQ(field->number(), row.number);
            EXPECT_EQ(field->name(), row.name);
            EXPECT_EQ(labelOf(field), row.label);
            EXPECT_EQ(typeOf(field), row.type);
        }
    }

    // And nothing generated is missing from the table.
    for (const Descriptor* message : generatedMessages())
        EXPECT_EQ(tabled.count(message->full_name()), 1u) << message->full_name() << " is not in the table";
}

TEST(ProtoSchema, EveryEnumValueMatchesTheTable)
{
    size_t tabledEnums = 0;
    for (const EnumRows& rows : enumTable()) {
        const FileDescriptor* file = findFile(rows.file);
        ASSERT_NE(file, nullptr) << rows.file;
        SCOPED_TRACE(file->package() + "." + rows.name);
        // Takes the bare name without the package and finds top-level enums.
        const EnumDescriptor* en = file->FindEnumTypeByName(rows.name);
        ASSERT_NE(en, nullptr);
        ASSERT_EQ(en->value_count(), static_cast<int>(rows.values.size()));
        // Values are compared by index, so a swapped pair fails even if both names and numbers
        // exist.
        for (int i = 0; i < en->value_count(); ++i) {
            EXPECT_EQ(en->value(i)->name(), rows.values[i].first);
            EXPECT_EQ(en->value(i)->number(), rows.values[i].second);
        }
        ++tabledEnums;
    }
    size_t generatedEnums = 0;
    for (const std::string& name : schemaFiles())
        generatedEnums += findFile(name)->enum_type_count();
    // Finding each row's enum does not show that every enum has a row; the equal totals, 16 on
    // each side, cover that direction.
    EXPECT_EQ(tabledEnums, generatedEnums);

    // The generated enumerators the sign-in code compares with.
    EXPECT_EQ(login_protos::LoginType_PhoneNum, 6);
    // The loop above reads descriptors, while this reads the constant compiled into the generated
    // header.
    EXPECT_EQ(privilege_protos::ARTIST, 2);
}

} // namespace
} // namespace quorvel::protos::test
