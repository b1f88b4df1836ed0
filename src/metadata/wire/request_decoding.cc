#include "metadata/wire/request_decoding.h"

#include <vector>

#include <fmt/format.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/unknown_field_set.h>

namespace quayside::metadata::wire_decoding {

std::string first_mistyped_field(const google::protobuf::Message& message) {
  using google::protobuf::FieldDescriptor;
  const auto* descriptor = message.GetDescriptor();
  const auto* reflection = message.GetReflection();
  const auto& unknown = reflection->GetUnknownFields(message);
  for (int i = 0; i < unknown.field_count(); ++i) {
    if (const auto* field = descriptor->FindFieldByNumber(unknown.field(i).number())) {
      return fmt::format("{}.{}", descriptor->name(), field->name());
    }
  }
  // The parser's own nesting limit bounds this walk.
  std::vector<const FieldDescriptor*> fields;
  reflection->ListFields(message, &fields);
  for (const auto* field : fields) {
    if (field->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE) continue;
    if (field->is_repeated()) {
      for (int i = 0; i < reflection->FieldSize(message, field); ++i) {
        auto found = first_mistyped_field(reflection->GetRepeatedMessage(message, field, i));
        if (!found.empty()) return found;
      }
    } else {
      auto found = first_mistyped_field(reflection->GetMessage(message, field));
      if (!found.empty()) return found;
    }
  }
  return {};
}

namespace {

// The call's bytes in one piece: OUT_OF_RANGE over the limit, INTERNAL with
// `unreadable` when gRPC cannot hand them over.
Result<std::string, grpc::Status> request_bytes(const grpc::ByteBuffer& bytes, std::size_t limit,
                                                const char* unreadable) {
  const std::size_t length = bytes.Length();
  if (length > limit) {
    return Err(grpc::Status(grpc::StatusCode::OUT_OF_RANGE,
                            fmt::format("Error, decoded message length too large: found {} bytes, the limit is: {} bytes",
                                        length, limit)));
  }
  std::vector<grpc::Slice> slices;
  if (!bytes.Dump(&slices).ok()) return Err(grpc::Status(grpc::StatusCode::INTERNAL, unreadable));
  std::string flat;
  flat.reserve(length);
  for (const auto& slice : slices) flat.append(reinterpret_cast<const char*>(slice.begin()), slice.size());
  return flat;
}

grpc::Status parse_message(const std::string& flat, google::protobuf::Message& message) {
  if (!message.ParseFromString(flat)) {
    return grpc::Status(grpc::StatusCode::INTERNAL,
                        fmt::format("failed to decode Protobuf message: invalid {}", message.GetDescriptor()->name()));
  }
  return grpc::Status::OK;
}

}  // namespace

grpc::Status decode_request(const grpc::ByteBuffer& bytes, google::protobuf::Message& message, std::size_t limit) {
  auto flat = request_bytes(bytes, limit, "Missing request message.");
  if (!flat) return flat.error();
  if (auto status = parse_message(*flat, message); !status.ok()) return status;
  if (auto field = first_mistyped_field(message); !field.empty()) {
    return grpc::Status(grpc::StatusCode::INTERNAL,
                        fmt::format("failed to decode Protobuf message: {}: invalid wire type", field));
  }
  return grpc::Status::OK;
}

grpc::Status decode_request_lenient(const grpc::ByteBuffer& bytes, google::protobuf::Message& message,
                                    std::size_t limit) {
  auto flat = request_bytes(bytes, limit, "failed to read the request message");
  if (!flat) return flat.error();
  return parse_message(*flat, message);
}

}  // namespace quayside::metadata::wire_decoding
