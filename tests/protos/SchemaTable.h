#pragma once

// The platform schemas as the protocol documents them, written out by hand.
// The tests compare this table with what protoc generated from the .proto
// files, so a slip in either one shows up as a difference.

#include <string>
#include <utility>
#include <vector>

namespace google::protobuf {
class Descriptor;
}

namespace quorvel::protos::test {

enum class Label { Required, Optional, Repeated };

struct FieldRow {
    int number;
    Label label;
    // "uint32", "int32", "bytes", "string", or the full name of a message or
    // enum type with a leading dot (".chat_protos.ChatInfo").
    const char* type;
    const char* name;
};

struct MessageRows {
    const char* file;
    // Name within the package; a nested message is "Outer.Inner".
    const char* message;
    std::vector<FieldRow> fields;
};

struct EnumRows {
    const char* file;
    const char* name;
    // In declaration order.
    std::vector<std::pair<const char*, int>> values;
};

const std::vector<MessageRows>& messageTable();
const std::vector<EnumRows>& enumTable();

// The four schema files, in the order the program registers them.
const std::vector<std::string>& schemaFiles();

// Every generated message of the four files, nested ones after their outer
// message, from the generated pool.
std::vector<const google::protobuf::Descriptor*> generatedMessages();

} // namespace quorvel::protos::test
