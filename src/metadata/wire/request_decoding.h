#pragma once

// Decoding of gRPC request bodies under the proto3 wire rules the services
// promise: a field this program knows that arrives with another wire type
// makes the request undecodable (the protobuf library would keep it as an
// unknown field), and the error names the message and the field.

#include <cstddef>
#include <string>

#include <google/protobuf/message.h>
#include <grpcpp/grpcpp.h>

#include "util/result.h"

namespace quayside::metadata::wire_decoding {

// The gRPC server's default request limit, which the services keep.
inline constexpr std::size_t kMaxRequestBytes = 4 * 1024 * 1024;

// Fills `message` from the call's bytes: OUT_OF_RANGE over the limit,
// INTERNAL with a description when the bytes do not decode.
grpc::Status decode_request(const grpc::ByteBuffer& bytes, google::protobuf::Message& message,
                            std::size_t limit = kMaxRequestBytes);

// "<Message>.<field>" of the first known field that arrived with a wrong
// wire type, searched depth first; empty when there is none.
std::string first_mistyped_field(const google::protobuf::Message& message);

}  // namespace quayside::metadata::wire_decoding
