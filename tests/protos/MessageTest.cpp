// Behaviour of the generated classes, driven through reflection over every
// message of the four schema files, plus the wire forms and copies that the
// program and its peers rely on.

#include "SchemaTable.h"

#include "chat.pb.h"
#include "login.pb.h"
#include "persona.pb.h"
#include "privilege.pb.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/message.h>
#include <google/protobuf/stubs/logging.h>
#include <google/protobuf/text_format.h>
#include <google/protobuf/util/message_differencer.h>
#include <google/protobuf/wire_format_lite.h>

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::FieldDescriptor;
using google::protobuf::LogSilencer;
using google::protobuf::Message;
using google::protobuf::MessageFactory;
using google::protobuf::Reflection;
using google::protobuf::internal::WireFormatLite;
using google::protobuf::util::MessageDifferencer;

namespace quorvel::protos::test {
namespace {

// The default instance for a generated type, owned by the factory and shared, so it must not be
// changed or deleted. GetPrototype returns null for a descriptor from outside the generated pool,
// so only descriptors of linked-in classes may be passed.
const Message& prototypeOf(const Descriptor* d)
{
    return *MessageFactory::generated_factory()->GetPrototype(d);
}

std::unique_ptr<Message> newMessage(const Descriptor* d)
{
    return std::unique_ptr<Message>(prototypeOf(d).New());
}

// Looks at the message's own fields only, not at those of its sub-messages. That is enough for an
// empty message, where no sub-message is present to add conditions.
bool hasRequiredField(const Descriptor* d)
{
    for (int i = 0; i < d->field_count(); ++i)
        if (d->field(i)->is_required())
            return true;
    return false;
}

// Takes hex numbers separated by white space, so "0A 01" gives two bytes. Reading stops without an
// error at the first token that is not hex, so a typing slip in a table shows up as a short
// string.
std::string hexToBytes(const std::string& hex)
{
    std::istringstream in(hex);
    std::string bytes;
    unsigned value = 0;
    while (in >> std::hex >> value)
        bytes.push_back(static_cast<char>(value));
    return bytes;
}

// One encoded field, tag then value. For number 99 and value 5 the tag is 99 * 8 + 0 = 792, which
// as a varint is 98 06, so the result is 98 06 05.
std::string varintField(int number, uint64_t value)
{
    std::string out;
    google::protobuf::io::StringOutputStream stream(&out);
    google::protobuf::io::CodedOutputStream coded(&stream);
    coded.WriteTag(WireFormatLite::MakeTag(number, WireFormatLite::WIRETYPE_VARINT));
    coded.WriteVarint64(value);
    // The stream grows the string ahead of what is written. Trim gives the surplus back, so the
    // length is exact before the string is returned.
    coded.Trim();
    return out;
}

// Sets every field of `message` (two entries for repeated fields, sub-messages
// filled in turn) with values that stress the encoding: unsigned numbers
// above 2^31, negative signed numbers, bytes that are not UTF-8.
void fill(Message* message, int salt = 0)
{
    const Reflection* r = message->GetReflection();
    const Descriptor* d = message->GetDescriptor();
    for (int i = 0; i < d->field_count(); ++i) {
        const FieldDescriptor* f = d->field(i);
        const int entries = f->is_repeated() ? 2 : 1;
        for (int k = 0; k < entries; ++k) {
            // Varies by field, entry and depth, so swapped entries show up. Field 3 gets 3 and
            // then 13 at the top level; its second entry, if a message, is filled with salt 2, and
            // field 1 inside it gets 201.
            const int v = f->number() + 10 * k + 100 * salt;
            // The explicit length of 2 keeps the leading zero byte; without it the string would
            // end before it began.
            const std::string text = std::string("\0\xff", 2) + f->name() + std::to_string(v);
            switch (f->cpp_type()) {
            case FieldDescriptor::CPPTYPE_UINT32:
                f->is_repeated() ? r->AddUInt32(message, f, 4000000000u + v) : r->SetUInt32(message, f, 4000000000u + v);
                break;
            case FieldDescriptor::CPPTYPE_INT32:
                f->is_repeated() ? r->AddInt32(message, f, -v) : r->SetInt32(message, f, -v);
                break;
            case FieldDescriptor::CPPTYPE_STRING:
                f->is_repeated() ? r->AddString(message, f, text) : r->SetString(message, f, text);
                break;
            case FieldDescriptor::CPPTYPE_ENUM: {
                // The last declared value, since an absent enum reads as the first one and setting
                // that would hide a lost field.
                const auto* last = f->enum_type()->value(f->enum_type()->value_count() - 1);
                f->is_repeated() ? r->AddEnum(message, f, last) : r->SetEnum(message, f, last);
                break;
            }
            case FieldDescriptor::CPPTYPE_MESSAGE:
                // The parent owns the sub-message returned here. The recursion ends only because
                // the schemas nest to a finite depth; a message type that contained itself would
                // never finish.
                fill(f->is_repeated() ? r->AddMessage(message, f) : r->MutableMessage(message, f), salt + k + 1);
                break;
            default:
                ADD_FAILURE() << "type not used by the schemas: " << f->full_name();
            }
        }
    }
}

std::unique_ptr<Message> filledMessage(const Descriptor* d)
{
    auto message = newMessage(d);
    fill(message.get());
    return message;
}

// New() makes an empty message of the same dynamic type as the source, so this works through the
// base class without knowing the generated type.
std::unique_ptr<Message> copyOf(const Message& source)
{
    std::unique_ptr<Message> copy(source.New());
    copy->CopyFrom(source);
    return copy;
}

TEST(ProtoMessages, DefaultInstancesReadEmpty)
{
    const auto messages = generatedMessages();
    // One term for each schema file, 161 in all. This keeps the loops in this suite from passing
    // on a short or empty list, and has to change when a message is added or removed.
    ASSERT_EQ(messages.size(), 12u + 98u + 45u + 6u);
    for (const Descriptor* d : messages) {
        SCOPED_TRACE(d->full_name());
        const Message& prototype = prototypeOf(d);
        ASSERT_EQ(prototype.GetDescriptor(), d);
        const Reflection* r = prototype.GetReflection();
        std::vector<const FieldDescriptor*> present;
        r->ListFields(prototype, &present);
        EXPECT_TRUE(present.empty());
        EXPECT_EQ(prototype.ByteSizeLong(), 0u);
        // Nothing is set, so only the message's own required fields can make it incomplete; absent
        // sub-messages are not looked into.
        EXPECT_EQ(prototype.IsInitialized(), !hasRequiredField(d));

        for (int i = 0; i < d->field_count(); ++i) {
            const FieldDescriptor* f = d->field(i);
            SCOPED_TRACE(f->name());
            // The singular getters below may not be called on a repeated field, so its size is
            // checked instead.
            if (f->is_repeated()) {
                EXPECT_EQ(r->FieldSize(prototype, f), 0);
                continue;
            }
            switch (f->cpp_type()) {
            case FieldDescriptor::CPPTYPE_UINT32: EXPECT_EQ(r->GetUInt32(prototype, f), 0u); break;
            case FieldDescriptor::CPPTYPE_INT32: EXPECT_EQ(r->GetInt32(prototype, f), 0); break;
            case FieldDescriptor::CPPTYPE_STRING: EXPECT_EQ(r->GetString(prototype, f), ""); break;
            // An absent enum reads as its first declared value, which is not
            // always 0 (ACCEPT is 1, IOS is 1).
            case FieldDescriptor::CPPTYPE_ENUM: EXPECT_EQ(r->GetEnum(prototype, f), f->enum_type()->value(0)); break;
            // A chain of getters never meets a null.
            case FieldDescriptor::CPPTYPE_MESSAGE: EXPECT_EQ(&r->GetMessage(prototype, f), &prototypeOf(f->message_type())); break;
            default: ADD_FAILURE();
            }
        }
    }
}

TEST(ProtoMessages, EveryMessageRoundTripsAndClears)
{
    LogSilencer silence; // Token.uuid is a string field holding non-UTF-8 here
    for (const Descriptor* d : generatedMessages()) {
        SCOPED_TRACE(d->full_name());
        const auto original = filledMessage(d);
        EXPECT_TRUE(original->IsInitialized());
        const std::string wire = original->SerializeAsString();
        // This also requires each message to declare at least one field, as fill would otherwise
        // leave nothing to write. Being an ASSERT, it ends the whole test and not just this
        // message's turn.
        ASSERT_FALSE(wire.empty());

        auto parsed = newMessage(d);
        ASSERT_TRUE(parsed->ParseFromString(wire));
        EXPECT_TRUE(MessageDifferencer::Equals(*original, *parsed));
        EXPECT_EQ(parsed->SerializeAsString(), wire);

        const auto copy = copyOf(*parsed);
        // The source is destroyed before the copy is read, so a copy that still pointed into it
        // would not go unnoticed.
        parsed.reset();
        EXPECT_EQ(copy->SerializeAsString(), wire);

        copy->Clear();
        EXPECT_EQ(copy->ByteSizeLong(), 0u);
        EXPECT_TRUE(MessageDifferencer::Equals(*copy, prototypeOf(d)));
    }
}

TEST(ProtoMessages, RequiredFieldsAreChecked)
{
    LogSilencer silence; // the complete parse logs the fields it misses
    for (const Descriptor* d : generatedMessages()) {
        SCOPED_TRACE(d->full_name());
        const auto full = filledMessage(d);
        const Reflection* r = full->GetReflection();
        for (int i = 0; i < d->field_count(); ++i) {
            const FieldDescriptor* f = d->field(i);
            SCOPED_TRACE(f->name());
            // Each round starts from the full message again, so exactly one field is missing at a
            // time.
            auto lacking = copyOf(*full);
            r->ClearField(lacking.get(), f);
            EXPECT_EQ(lacking->IsInitialized(), !f->is_required());

            const std::string wire = lacking->SerializePartialAsString();
            auto parsed = newMessage(d);
            // ParseFromString reads the bytes and then refuses a message that lacks a required
            // field, while the partial form below accepts it. Parsing into the same object twice
            // is fine, since each parse clears it first and repeated entries do not pile up.
            EXPECT_EQ(parsed->ParseFromString(wire), !f->is_required());
            ASSERT_TRUE(parsed->ParsePartialFromString(wire));
            EXPECT_TRUE(MessageDifferencer::Equals(*lacking, *parsed));

            // A present sub-message counts with its own required fields; an
            // empty record without required fields adds no condition.
            if (f->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
                // For a repeated field only the first of the two entries is emptied: one
                // incomplete entry is enough to make the whole holder incomplete. sub points into
                // holder and is not owned here.
                auto holder = copyOf(*full);
                Message* sub = f->is_repeated() ? r->MutableRepeatedMessage(holder.get(), f, 0)
                                                : r->MutableMessage(holder.get(), f);
                sub->Clear();
                const bool subNeedsFields = hasRequiredField(f->message_type());
                EXPECT_EQ(holder->IsInitialized(), !subNeedsFields);
                if (subNeedsFields) {
                    // The error string gives the path to each missing field, so it has to contain
                    // the name of the field that holds the emptied record.
                    EXPECT_NE(holder->InitializationErrorString().find(f->name()), std::string::npos);
                }
            }
        }
    }
}

TEST(ProtoMessages, UndeclaredFieldsAndEnumValuesSurvive)
{
    LogSilencer silence;
    for (const Descriptor* d : generatedMessages()) {
        SCOPED_TRACE(d->full_name());
        const auto full = filledMessage(d);
        const std::string declared = full->SerializeAsString();

        // Every gap in the numbering, and the number after the last field.
        std::string undeclared;
        std::set<int> unknownNumbers;
        // Relies on the message having at least one field. With fields 1, 2 and 5, the loop adds
        // numbers 3, 4 and 6 with the values 10, 11 and 13.
        const int last = d->field(d->field_count() - 1)->number();
        for (int n = 1; n <= last + 1; ++n) {
            if (!d->FindFieldByNumber(n)) {
                undeclared += varintField(n, 7 + n);
                unknownNumbers.insert(n);
            }
        }
        auto parsed = newMessage(d);
        ASSERT_TRUE(parsed->ParseFromString(declared + undeclared));
        const auto& unknown = parsed->GetReflection()->GetUnknownFields(*parsed);
        ASSERT_EQ(unknown.field_count(), static_cast<int>(unknownNumbers.size()));
        auto copy = copyOf(*parsed);
        parsed.reset();
        // Undeclared fields are written after the declared ones in the order they arrived, which
        // is why they were appended at the end: the output can then be compared byte for byte.
        EXPECT_EQ(copy->SerializeAsString(), declared + undeclared);

        // A number outside an enum leaves the field unset and travels on as
        // an undeclared field under the field's own number.
        for (int i = 0; i < d->field_count(); ++i) {
            const FieldDescriptor* f = d->field(i);
            if (f->cpp_type() != FieldDescriptor::CPPTYPE_ENUM)
                continue;
            SCOPED_TRACE(f->name());
            // One above the last declared value, so an enum ending at 3 is tried with 4. This
            // needs the last declared value to be the highest, or the number could be a valid one.
            const int outside = f->enum_type()->value(f->enum_type()->value_count() - 1)->number() + 1;
            auto without = copyOf(*full);
            // The valid value has to go first, or the field would still be set from it and
            // HasField below would be true.
            without->GetReflection()->ClearField(without.get(), f);
            const std::string wire = without->SerializePartialAsString() + varintField(f->number(), outside);
            auto withOutside = newMessage(d);
            ASSERT_TRUE(withOutside->ParsePartialFromString(wire));
            const Reflection* r = withOutside->GetReflection();
            // HasField and GetEnum take singular fields only, so a repeated enum in the schemas
            // would need a branch of its own here.
            EXPECT_FALSE(r->HasField(*withOutside, f));
            EXPECT_EQ(r->GetEnum(*withOutside, f), f->enum_type()->value(0));
            // The bytes do carry the field's number, yet a required enum still counts as missing
            // when its value is not a declared one.
            EXPECT_EQ(withOutside->IsInitialized(), !f->is_required());
            ASSERT_EQ(r->GetUnknownFields(*withOutside).field_count(), 1);
            EXPECT_EQ(r->GetUnknownFields(*withOutside).field(0).number(), f->number());
            EXPECT_EQ(r->GetUnknownFields(*withOutside).field(0).varint(), static_cast<uint64_t>(outside));
            EXPECT_EQ(withOutside->SerializePartialAsString(), wire);
        }
    }
}

// Encodings the platform's peers produce and expect, byte for byte.
TEST(ProtoMessages, WireFormsMatchThePeers)
{
    // The same message twice, in protobuf text format and as spaced hex, with initialized telling
    // whether all required fields are there.
    struct Case {
        const char* message;
        const char* text;
        const char* hex;
        bool initialized;
        bool canonical; // false: a form parsers accept but serializers never write
    };
    // To read a row, split each tag into number * 8 + wire type. In the first, 22 is field 4 with
    // a length, 04 is that length, and inside it 12 02 68 69 is field 2 holding the two bytes of
    // "hi". A negative int32 is widened to 64 bits, so -1 takes ten bytes. In the non-canonical
    // row, 32 02 01 02 is a packed run of field 6 and 30 03 a single entry of it; parsers accept
    // the mix, but the serializer would write 30 before each value.
    const Case cases[] = {
        {"chat_protos.PublicChatNotify", R"(roomid: "1" uuid: "2" info { text_msg: "hi" })", "0A 01 31 12 01 32 22 04 12 02 68 69", true, true},
        {"chat_protos.PublicChatNotify", R"(roomid: "1" uuid: "2")", "0A 01 31 12 01 32", false, true},
        {"chat_protos.ChatInfo", "chat_type: 7", "08 07", true, true},
        {"privilege_protos.QueryUUIDPrivilegeRsp", R"(result: 0 data { roomid: "88" privilege: 2 })", "08 00 12 06 1A 02 38 38 28 02", true, true},
        {"privilege_protos.QueryUUIDPrivilegeRsp", R"(result: 0 data { roomid: "88" })", "08 00 12 04 1A 02 38 38", false, true},
        {"privilege_protos.ProhibitRelieveSpeakReq", R"(uuid: "a" roomid: "b" to_uuid: "c" flag: 1)", "0A 01 61 12 01 62 1A 01 63 28 01", true, true},
        {"privilege_protos.SociatyBannedReq", R"(uuid: "a" sociaty_id: "b" type: 2)", "0A 01 61 12 01 62 20 02", true, true},
        {"privilege_protos.RoomBannedRsp", "result: 4000000000", "08 80 D0 AC F3 0E", true, true},
        {"privilege_protos.GetUserPrivilegeRsp", "result: USER_ROOM_BANNED info {}", "08 0F 12 00", true, true},
        {"privilege_protos.SetUserPrivilegeReq", R"(uuid: "a" to_uuid: "c" privilege: 0)", "0A 01 61 1A 01 63 20 00", true, true},
        {"privilege_protos.NotifyInviteResult", R"(uuid: "a" nick: "n")", "0A 01 61 12 01 6E", false, true},
        {"persona_protos.GetPhoneVersionReq", "uuid: 300", "08 AC 02", true, true},
        {"persona_protos.SetRadioIntimacyReq", R"(uuid: "abc" flag: -1)", "0A 03 61 62 63 10 FF FF FF FF FF FF FF FF FF 01", true, true},
        {"persona_protos.SetToBeArtistReq", R"(uuid: "a" type: "b")", "0A 01 61 12 01 62", true, true},
        {"persona_protos.PicAuditCommitReq", R"(type: 1 id: "i" pic_url: "p")", "08 01 12 01 69 1A 01 70", true, true},
        {"persona_protos.GetAdvArtistInfoReq", R"(uuid: "a" uuid: "b")", "0A 01 61 0A 01 62", true, true},
        {"persona_protos.RoomNum", R"(roomid: "r" user_num: 0)", "0A 01 72 10 00", true, true},
        {"persona_protos.PersonaNotify", "csi {}", "1A 00", true, true},
        {"persona_protos.SetUserCityStarReq", R"(uuid: "u" info {})", "0A 01 75 12 00", true, true},
        {"persona_protos.FeedBackRsp", "result: 7", "08 07", true, true},
        {"persona_protos.GetMoneyRsp", "result: 0", "08 00", false, true},
        {"persona_protos.UploadDeviceInfoReq", R"(uuid: "a" deviceid: "b" devicetype: ANDROID_ZEL)", "0A 01 61 12 01 62 18 03", true, true},
        {"persona_protos.UserInfo", R"(user_id: "u" honors: 1 honors: 2)", "0A 01 75 30 01 30 02", true, true},
        {"persona_protos.UserInfo", R"(user_id: "u" honors: 1 honors: 2 honors: 3)", "0A 01 75 32 02 01 02 30 03", true, false},
        {"persona_protos.ArtistClassItem", R"(rank: 1 artist_id: "a" nick: "n" class: "x" class: "x")", "08 01 12 01 61 1A 01 6E 22 01 78 22 01 78", true, true},
        {"login_protos.GetTokenRsp", R"(result: 0 third_info { third_uuid: "q" })", "08 00 32 03 0A 01 71", true, true},
        {"login_protos.QueryTokenRsp", "result: 0 token_rsp {}", "08 00 12 00", false, true},
        {"login_protos.Token", R"(uuid: "\377")", "0A 01 FF", true, true},
    };
    LogSilencer silence; // debug builds remark on the non-UTF-8 Token.uuid, and accept it
    google::protobuf::TextFormat::Parser textParser;
    // Several rows leave out required fields on purpose, and the text parser would reject those by
    // default.
    textParser.AllowPartialMessage(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.message) + " { " + c.text + " }");
        const Descriptor* d = DescriptorPool::generated_pool()->FindMessageTypeByName(c.message);
        ASSERT_NE(d, nullptr);
        auto expected = newMessage(d);
        ASSERT_TRUE(textParser.ParseFromString(c.text, expected.get()));
        const std::string wire = hexToBytes(c.hex);
        // Only the writing check depends on the canonical form; the parsing checks below run for
        // all rows.
        if (c.canonical) {
            EXPECT_EQ(expected->SerializePartialAsString(), wire);
        }

        auto parsed = newMessage(d);
        ASSERT_TRUE(parsed->ParsePartialFromString(wire));
        // A field with a wrong number or wire type would still parse, but would end up among the
        // unknown fields instead of its own.
        EXPECT_TRUE(parsed->GetReflection()->GetUnknownFields(*parsed).empty());
        EXPECT_TRUE(MessageDifferencer::Equals(*expected, *parsed));
        EXPECT_EQ(parsed->IsInitialized(), c.initialized);
    }
}

// Parses `wire`, copies the result with the generated copy constructor and
// drops the source: the copy must stand on its own and write the same bytes.
template <typename T>
T independentCopy(const std::string& wire)
{
    // On the heap, so that it can be destroyed before the copy is used. The checks are EXPECT
    // because ASSERT can only be used in functions returning void, so a failed parse does not stop
    // the caller. The wire must list fields in number order with undeclared ones last, or the byte
    // comparison fails.
    auto source = std::make_unique<T>();
    EXPECT_TRUE(source->ParsePartialFromString(wire));
    T copy(*source);
    source.reset();
    EXPECT_EQ(copy.SerializePartialAsString(), wire);
    return copy;
}

TEST(ProtoMessages, CopiesTheProgramMakesAreDeepAndIndependent)
{
    // Appended to some of the records below to show that the copy constructor carries undeclared
    // fields along too.
    const std::string unknown = varintField(99, 5);

    // The sign-in and chat-server logins: no nick_name, no third_info.
    const auto token = independentCopy<login_protos::GetTokenRsp>(hexToBytes("08 00 12 01 75 2A 01 74") + unknown);
    EXPECT_EQ(token.uuid(), "u");
    EXPECT_EQ(token.token(), "t");
    EXPECT_EQ(token.nick_name(), "");
    EXPECT_EQ(token.tick_token(), "");
    EXPECT_FALSE(token.has_third_info());
    // Compares addresses: the getter of an absent sub-message returns the shared default instance,
    // not a new empty object.
    EXPECT_EQ(&token.third_info(), &login_protos::GetTokenRsp_ThirdInfo::default_instance());
    EXPECT_EQ(token.unknown_fields().field_count(), 1);

    // The artist record of the sign-in: with and without info.
    const auto artist = independentCopy<persona_protos::GetArtistInfoRsp>(
        hexToBytes("08 00 12 0A 0A 01 78 0A 01 78 22 02 72 31") + unknown);
    EXPECT_EQ(artist.info().room(), "r1");
    EXPECT_EQ(artist.info().home_id(), "");
    // Both entries hold the same text, and repeated fields keep duplicates.
    ASSERT_EQ(artist.info().label_name_size(), 2);
    const auto noArtist = independentCopy<persona_protos::GetArtistInfoRsp>(hexToBytes("08 00"));
    EXPECT_FALSE(noArtist.has_info());
    // Reading through the absent info gives an empty string, so a caller need not check has_info
    // first just to avoid a null.
    EXPECT_EQ(noArtist.info().room(), "");

    // The room list of the sign-in: three entries in wire order, the second
    // with an undeclared field 6 of its own.
    const auto rooms = independentCopy<privilege_protos::QueryUUIDPrivilegeRsp>(
        hexToBytes("08 00 12 05 1A 01 61 28 02 12 07 1A 01 62 28 01 30 09 12 02 28 09"));
    ASSERT_EQ(rooms.data_size(), 3);
    EXPECT_EQ(rooms.data(0).roomid(), "a");
    EXPECT_EQ(rooms.data(1).roomid(), "b");
    // The undeclared field stays with the entry it came in and does not move up to the list's
    // owner.
    EXPECT_EQ(rooms.data(1).unknown_fields().field_count(), 1);
    // The third entry is 28 09 alone, so it has a privilege but no room, and still keeps its place
    // in the list.
    EXPECT_EQ(rooms.data(2).roomid(), "");
    EXPECT_EQ(rooms.data(2).privilege(), 9u);

    // The chat broadcast: the handler copies info out of the notification.
    const auto notify = independentCopy<chat_protos::PublicChatNotify>(hexToBytes("0A 01 31 12 01 32 22 04 12 02 68 69"));
    const chat_protos::ChatInfo info(notify.info());
    EXPECT_EQ(info.text_msg(), "hi");
    EXPECT_EQ(notify.nick(), "");
    // Copying from the shared default instance gives a separate empty record, so a notification
    // without info can be handled by the same code.
    const chat_protos::ChatInfo absent(chat_protos::PublicChatNotify::default_instance().info());
    EXPECT_FALSE(absent.has_text_msg());
}

} // namespace
} // namespace quorvel::protos::test
