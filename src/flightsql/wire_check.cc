#include "flightsql/wire_check.h"

#include <optional>
#include <vector>

#include <fmt/format.h>

#include "util/unicode.h"

namespace quayside::flightsql {

namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;

constexpr int kMaxDepth = 100;

const char* wire_type_name(uint32_t type) {
  switch (type) {
    case 0: return "Varint";
    case 1: return "SixtyFourBit";
    case 2: return "LengthDelimited";
    case 3: return "StartGroup";
    case 4: return "EndGroup";
    case 5: return "ThirtyTwoBit";
  }
  return "?";
}

uint32_t expected_wire_type(const FieldDescriptor& field) {
  switch (field.type()) {
    case FieldDescriptor::TYPE_DOUBLE:
    case FieldDescriptor::TYPE_FIXED64:
    case FieldDescriptor::TYPE_SFIXED64: return 1;
    case FieldDescriptor::TYPE_FLOAT:
    case FieldDescriptor::TYPE_FIXED32:
    case FieldDescriptor::TYPE_SFIXED32: return 5;
    case FieldDescriptor::TYPE_STRING:
    case FieldDescriptor::TYPE_BYTES:
    case FieldDescriptor::TYPE_MESSAGE: return 2;
    case FieldDescriptor::TYPE_GROUP: return 3;
    default: return 0;
  }
}

struct Fault {
  std::string path;  // "Message.field: " per level, outermost first
  std::string what;
};

class Walker {
 public:
  explicit Walker(std::string_view bytes) : bytes_(bytes) {}

  // Reads fields until the end of `limit`; a fault or nothing.
  std::optional<Fault> message(const Descriptor& descriptor, size_t limit, int depth) {
    if (depth > kMaxDepth) return Fault{"", "recursion limit reached"};
    while (pos_ < limit) {
      auto key = varint(limit);
      if (!key) return Fault{"", error_};
      if (*key > 0xFFFFFFFFu) return Fault{"", fmt::format("invalid key value: {}", *key)};
      uint32_t wire = static_cast<uint32_t>(*key & 7);
      if (wire > 5) return Fault{"", fmt::format("invalid wire type value: {}", wire)};
      uint32_t tag = static_cast<uint32_t>(*key >> 3);
      if (tag == 0) return Fault{"", "invalid tag value: 0"};
      const FieldDescriptor* field = descriptor.FindFieldByNumber(static_cast<int>(tag));
      if (!field) {
        if (auto fault = skip(wire, tag, limit, depth)) return fault;
        continue;
      }
      auto in_field = [&](Fault fault) {
        fault.path = fmt::format("{}.{}: {}", descriptor.name(), field->name(), fault.path);
        return fault;
      };
      uint32_t expected = expected_wire_type(*field);
      bool packed = field->is_repeated() && wire == 2 && expected != 2 && expected != 3;
      if (wire != expected && !packed) {
        return in_field(Fault{"", fmt::format("invalid wire type: {} (expected {})", wire_type_name(wire),
                                              wire_type_name(expected))});
      }
      if (wire != 2) {
        if (auto fault = skip(wire, tag, limit, depth)) return in_field(*fault);
        continue;
      }
      auto length = varint(limit);
      if (!length) return in_field(Fault{"", error_});
      if (*length > limit - pos_) return in_field(Fault{"", "buffer underflow"});
      size_t end = pos_ + static_cast<size_t>(*length);
      if (field->type() == FieldDescriptor::TYPE_MESSAGE) {
        if (auto fault = message(*field->message_type(), end, depth + 1)) return in_field(*fault);
      } else if (field->type() == FieldDescriptor::TYPE_STRING &&
                 util::find_invalid_utf8(bytes_.substr(pos_, end - pos_)) != std::string_view::npos) {
        return in_field(Fault{"", "invalid string value: data is not UTF-8 encoded"});
      } else if (packed) {
        while (pos_ < end) {
          if (auto fault = skip(expected, tag, end, depth)) return in_field(*fault);
        }
      }
      pos_ = end;
    }
    return std::nullopt;
  }

 private:
  std::optional<uint64_t> varint(size_t limit) {
    uint64_t value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (pos_ >= limit) {
        error_ = "buffer underflow";
        return std::nullopt;
      }
      uint8_t byte = static_cast<uint8_t>(bytes_[pos_++]);
      if (shift == 63 && byte > 1) break;
      value |= uint64_t{byte & 0x7Fu} << shift;
      if (byte < 0x80) return value;
    }
    error_ = "invalid varint";
    return std::nullopt;
  }

  std::optional<Fault> skip(uint32_t wire, uint32_t tag, size_t limit, int depth) {
    switch (wire) {
      case 0:
        if (!varint(limit)) return Fault{"", error_};
        return std::nullopt;
      case 1:
      case 5: {
        size_t n = wire == 1 ? 8 : 4;
        if (n > limit - pos_) return Fault{"", "buffer underflow"};
        pos_ += n;
        return std::nullopt;
      }
      case 2: {
        auto length = varint(limit);
        if (!length) return Fault{"", error_};
        if (*length > limit - pos_) return Fault{"", "buffer underflow"};
        pos_ += static_cast<size_t>(*length);
        return std::nullopt;
      }
      case 3: {
        std::vector<uint32_t> open{tag};
        while (!open.empty()) {
          if (depth + static_cast<int>(open.size()) > kMaxDepth) return Fault{"", "recursion limit reached"};
          auto key = varint(limit);
          if (!key) return Fault{"", error_};
          uint32_t inner_wire = static_cast<uint32_t>(*key & 7);
          uint32_t inner_tag = static_cast<uint32_t>(*key >> 3);
          if (inner_wire > 5) return Fault{"", fmt::format("invalid wire type value: {}", inner_wire)};
          if (inner_wire == 4) {
            if (inner_tag != open.back()) return Fault{"", "unexpected end group tag"};
            open.pop_back();
          } else if (inner_wire == 3) {
            open.push_back(inner_tag);
          } else if (auto fault = skip(inner_wire, inner_tag, limit, depth)) {
            return fault;
          }
        }
        return std::nullopt;
      }
      default: return Fault{"", "unexpected end group tag"};
    }
  }

  std::string_view bytes_;
  size_t pos_ = 0;
  std::string error_;
};

}  // namespace

std::string describe_decode_failure(const Descriptor& message, std::string_view bytes) {
  Walker walker(bytes);
  auto fault = walker.message(message, bytes.size(), 0);
  if (!fault) return {};
  return fmt::format("failed to decode Protobuf message: {}{}", fault->path, fault->what);
}

}  // namespace quayside::flightsql
