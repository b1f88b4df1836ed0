#include "metadata/wire/unary_call.h"

#include <string>

namespace quayside::metadata::wire_decoding {

void answer(grpc::ServerUnaryReactor* reactor, grpc::ByteBuffer* response, const google::protobuf::Message& message) {
  std::string bytes = message.SerializeAsString();
  grpc::Slice slice(bytes);
  *response = grpc::ByteBuffer(&slice, 1);
  reactor->Finish(grpc::Status::OK);
}

}  // namespace quayside::metadata::wire_decoding
