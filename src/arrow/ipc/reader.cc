#include "arrow/ipc/reader.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "arrow/builder.h"
#include "arrow/ipc/compression.h"

namespace quayside::arrow::ipc {

namespace {

// Batches longer than this are refused: no writer we talk to produces them,
// and a length that needs no buffers (Null, empty structs) must not be
// able to claim an arbitrary row count.
constexpr int64_t kMaxArrayLength = INT32_MAX;

// Flatbuffers must be read from 8-byte aligned memory; message metadata
// inside a stream or a FlightData need not be.
class AlignedMetadata {
 public:
  explicit AlignedMetadata(std::span<const uint8_t> bytes) : words_((bytes.size() + 7) / 8) {
    if (!bytes.empty()) std::memcpy(words_.data(), bytes.data(), bytes.size());
    size_ = bytes.size();
  }

  ArrowResult<const fb::Message*> verify() const {
    const auto* data = reinterpret_cast<const uint8_t*>(words_.data());
    flatbuffers::Verifier verifier(data, size_, /*max_depth=*/128, /*max_tables=*/1000000);
    if (size_ < 8 || !fb::VerifyMessageBuffer(verifier)) return arrow_error("IPC message metadata is not a valid flatbuffer");
    return fb::GetMessage(data);
  }

 private:
  std::vector<uint64_t> words_;
  size_t size_;
};

constexpr int64_t kWeightCap = int64_t{1} << 62;

int64_t add_weight(int64_t a, int64_t b) { return std::min(a + std::min(b, kWeightCap), kWeightCap); }

int64_t mul_weight(int64_t count, int64_t weight) {
  if (count == 0 || weight == 0) return 0;
  return weight > kWeightCap / count ? kWeightCap : count * weight;
}

// The bytes a builder of `type` appends for one null row: a fixed-size
// list appends `list_size` nulls to its values, a struct one to every
// field, a sparse union one to every member.
int64_t null_weight(const DataType& type) {
  switch (type.id()) {
    case TypeId::Null:
    case TypeId::Boolean: return 1;
    case TypeId::Utf8:
    case TypeId::Binary:
    case TypeId::List:
    case TypeId::Map: return 4;
    case TypeId::LargeUtf8:
    case TypeId::LargeBinary:
    case TypeId::LargeList: return 8;
    case TypeId::FixedSizeList:
      return add_weight(1, mul_weight(type.list_size(), null_weight(*type.value_field()->type())));
    case TypeId::Struct:
    case TypeId::SparseUnion: {
      int64_t weight = 1;
      for (const auto& child : type.children()) weight = add_weight(weight, null_weight(*child->type()));
      return weight;
    }
    case TypeId::DenseUnion: return add_weight(5, null_weight(*type.children()[0]->type()));
    default: return std::max(1, type.bit_width() / 8);
  }
}

// A weight that bounds every row of `type`, null or not, when there is one
// that does not depend on the values; such dictionaries keep no weight per
// row, so a dictionary of rows without buffers (Null, empty structs)
// costs nothing to hold however long it claims to be.
std::optional<int64_t> uniform_weight(const DataType& type) {
  switch (type.id()) {
    case TypeId::Utf8:
    case TypeId::Binary:
    case TypeId::List:
    case TypeId::Map:
    case TypeId::LargeUtf8:
    case TypeId::LargeBinary:
    case TypeId::LargeList: return std::nullopt;
    case TypeId::FixedSizeList: {
      if (type.list_size() == 0) return 8;
      const auto child = uniform_weight(*type.value_field()->type());
      if (!child) return std::nullopt;
      return add_weight(8, mul_weight(type.list_size(), *child));
    }
    case TypeId::Struct:
    case TypeId::SparseUnion:
    case TypeId::DenseUnion: {
      int64_t sum = 0;
      int64_t most = 0;
      for (const auto& child : type.children()) {
        const auto weight = uniform_weight(*child->type());
        if (!weight) return std::nullopt;
        sum = add_weight(sum, *weight);
        most = std::max(most, *weight);
      }
      return type.id() == TypeId::DenseUnion ? add_weight(5, most) : add_weight(1, sum);
    }
    default: return null_weight(type);
  }
}

// The byte cost of hydrating one dictionary row, so that a small
// dictionary referenced many times cannot expand without bound.
int64_t row_weight(const Array& array, int64_t row) {
  switch (array.type()->id()) {
    case TypeId::DenseUnion:
      return add_weight(5, row_weight(array.child(array.union_child_index(row)), array.union_child_row(row)));
    case TypeId::SparseUnion: {
      // The other members get a null each.
      const int selected = array.union_child_index(row);
      int64_t weight = add_weight(1, row_weight(array.child(selected), array.union_child_row(row)));
      for (size_t k = 0; k < array.num_children(); ++k) {
        if (static_cast<int>(k) != selected) weight = add_weight(weight, null_weight(*array.child(k).type()));
      }
      return weight;
    }
    default: break;
  }
  if (array.is_null(row)) return null_weight(*array.type());
  switch (array.type()->id()) {
    case TypeId::Utf8:
    case TypeId::LargeUtf8:
    case TypeId::Binary:
    case TypeId::LargeBinary: return 8 + static_cast<int64_t>(array.bytes_value(row).size());
    case TypeId::List:
    case TypeId::LargeList:
    case TypeId::FixedSizeList:
    case TypeId::Map: {
      int64_t weight = 8;
      const Array values = array.child(0);
      for (int64_t k = array.list_start(row), end = array.list_end(row); k < end; ++k) {
        weight = add_weight(weight, row_weight(values, k));
      }
      return weight;
    }
    case TypeId::Struct: {
      int64_t weight = 1;
      for (size_t f = 0; f < array.num_children(); ++f) {
        weight = add_weight(weight, row_weight(array.child(f), array.offset() + row));
      }
      return weight;
    }
    default: return null_weight(*array.type());
  }
}

// The verifier checks the alignment of a struct vector's length, not of
// its 8-byte elements, so they are copied out rather than read in place.
template <typename Struct>
Struct struct_at(const flatbuffers::Vector<const Struct*>* vector, size_t index) {
  Struct out;
  std::memcpy(static_cast<void*>(&out), vector->Data() + index * sizeof(Struct), sizeof(Struct));
  return out;
}

class BodyReader {
 public:
  BodyReader(const fb::RecordBatch& batch, std::span<const uint8_t> body, const std::shared_ptr<const void>& owner,
             Compression codec, int64_t* budget, const char* limit_name, bool union_validity)
      : batch_(batch),
        body_(body),
        owner_(owner),
        codec_(codec),
        budget_(budget),
        limit_name_(limit_name),
        union_validity_(union_validity) {}

  bool union_validity() const { return union_validity_; }

  ArrowResult<fb::FieldNode> next_node() {
    const auto* nodes = batch_.nodes();
    if (!nodes || node_index_ >= nodes->size()) return arrow_error("record batch has fewer field nodes than its schema needs");
    const fb::FieldNode node = struct_at(nodes, node_index_++);
    if (node.length() < 0 || node.length() > kMaxArrayLength) {
      return arrow_error("field node length " + std::to_string(node.length()) + " is out of range");
    }
    if (node.null_count() < 0 || node.null_count() > node.length()) {
      return arrow_error("field node null count " + std::to_string(node.null_count()) + " is out of range");
    }
    return node;
  }

  ArrowResult<BufferPtr> next_buffer() {
    const auto* buffers = batch_.buffers();
    if (!buffers || buffer_index_ >= buffers->size()) return arrow_error("record batch has fewer buffers than its schema needs");
    const fb::Buffer location = struct_at(buffers, buffer_index_++);
    const int64_t offset = location.offset();
    const int64_t length = location.length();
    if (offset < 0 || length < 0 || offset > static_cast<int64_t>(body_.size()) ||
        length > static_cast<int64_t>(body_.size()) - offset) {
      return arrow_error("buffer at offset " + std::to_string(offset) + " of length " + std::to_string(length) +
                         " lies outside the message body of " + std::to_string(body_.size()) + " bytes");
    }
    auto bytes = body_.subspan(static_cast<size_t>(offset), static_cast<size_t>(length));
    if (codec_ == Compression::None || length == 0) return share_or_copy(bytes);
    if (length < 8) return arrow_error("compressed buffer is shorter than its length prefix");
    int64_t uncompressed;
    std::memcpy(&uncompressed, bytes.data(), 8);
    bytes = bytes.subspan(8);
    if (uncompressed == -1) return share_or_copy(bytes);
    if (uncompressed < 0) return arrow_error("compressed buffer declares a negative length");
    QUAYSIDE_TRY(spend(uncompressed, "decompressed buffers"));
    QUAYSIDE_ASSIGN_OR_RETURN(auto plain, decompress(codec_, bytes, uncompressed));
    return make_buffer(std::move(plain));
  }

  // Typed reads need 8-byte alignment; a misaligned buffer is copied.
  BufferPtr share_or_copy(std::span<const uint8_t> bytes) const {
    if (owner_ && reinterpret_cast<uintptr_t>(bytes.data()) % 8 == 0) {
      return std::make_shared<const Buffer>(owner_, bytes.data(), static_cast<int64_t>(bytes.size()));
    }
    return make_buffer({bytes.begin(), bytes.end()});
  }

  ArrowStatus spend(int64_t bytes, const char* what) {
    if (bytes > *budget_) return arrow_error(std::string(what) + " exceed the limit of decoded bytes " + limit_name_);
    *budget_ -= bytes;
    return ok_unit();
  }

  ArrowStatus check_consumed() const {
    const size_t nodes = batch_.nodes() ? batch_.nodes()->size() : 0;
    const size_t buffers = batch_.buffers() ? batch_.buffers()->size() : 0;
    if (node_index_ != nodes || buffer_index_ != buffers) {
      return arrow_error("record batch has more field nodes or buffers than its schema describes");
    }
    return ok_unit();
  }

 private:
  const fb::RecordBatch& batch_;
  std::span<const uint8_t> body_;
  const std::shared_ptr<const void>& owner_;
  Compression codec_;
  int64_t* budget_;
  const char* limit_name_;
  bool union_validity_;
  size_t node_index_ = 0;
  size_t buffer_index_ = 0;
};

class ArrayReader {
 public:
  ArrayReader(BodyReader& body, const std::map<int64_t, DictionaryValues>& dictionaries)
      : body_(body), dictionaries_(dictionaries) {}

  // Reads one column and validates it; dictionary columns come out hydrated.
  ArrowResult<Array> read_column(const WireField& field) {
    QUAYSIDE_ASSIGN_OR_RETURN(ArrayDataPtr raw, read(field, 0));
    QUAYSIDE_ASSIGN_OR_RETURN(ArrayDataPtr valid, validate_array_data(std::move(raw)));
    return Array(std::move(valid));
  }

 private:
  ArrowResult<ArrayDataPtr> read(const WireField& field, int depth) {
    if (depth > kMaxFieldDepth) return arrow_error("arrays are nested too deeply");
    QUAYSIDE_ASSIGN_OR_RETURN(const fb::FieldNode node, body_.next_node());
    auto data = std::make_shared<ArrayData>();
    data->length = node.length();
    data->null_count = node.null_count();
    if (field.dictionary) {
      data->type = field.dictionary->index_type;
      for (int i = 0; i < 2; ++i) {
        QUAYSIDE_ASSIGN_OR_RETURN(BufferPtr buffer, body_.next_buffer());
        data->buffers.push_back(std::move(buffer));
      }
      return hydrate(field, std::move(data));
    }
    data->type = field.type;
    const TypeId id = field.type->id();
    if (body_.union_validity() && (id == TypeId::DenseUnion || id == TypeId::SparseUnion)) {
      QUAYSIDE_TRY(body_.next_buffer());  // unions lost their validity bitmap in V5
    }
    for (int i = 0; i < buffer_count(*field.type); ++i) {
      QUAYSIDE_ASSIGN_OR_RETURN(BufferPtr buffer, body_.next_buffer());
      if (i == 0 && has_validity_buffer(*field.type)) {
        // A bitmap may be left out (length 0) only when nothing is null.
        if (node.null_count() > 0 && buffer->size() == 0) {
          return arrow_error(field.type->to_string() + " array declares " + std::to_string(node.null_count()) +
                             " nulls but has no validity bitmap");
        }
        if (node.null_count() == 0) buffer = nullptr;
      }
      data->buffers.push_back(std::move(buffer));
    }
    for (const auto& child : field.children) {
      QUAYSIDE_ASSIGN_OR_RETURN(ArrayDataPtr child_data, read(child, depth + 1));
      data->children.push_back(std::move(child_data));
    }
    return ArrayDataPtr(std::move(data));
  }

  ArrowResult<ArrayDataPtr> hydrate(const WireField& field, std::shared_ptr<ArrayData> indices_data) {
    if (indices_data->null_count == 0) indices_data->buffers[0] = nullptr;
    QUAYSIDE_ASSIGN_OR_RETURN(ArrayDataPtr checked, validate_array_data(std::move(indices_data)));
    const Array indices(std::move(checked));
    auto found = dictionaries_.find(field.dictionary->id);
    if (found == dictionaries_.end()) {
      return arrow_error("dictionary " + std::to_string(field.dictionary->id) + " is used before it was sent");
    }
    const DictionaryValues& dictionary = found->second;
    if (!same_type(dictionary.type(), field.type)) {
      return arrow_error("dictionary " + std::to_string(field.dictionary->id) + " does not hold " +
                         field.type->to_string() + " values");
    }
    std::vector<int64_t> positions(static_cast<size_t>(indices.length()), -1);
    const int64_t null_cost = null_weight(*field.type);
    int64_t cost = 0;
    for (int64_t row = 0; row < indices.length(); ++row) {
      if (indices.is_null(row)) {
        cost = add_weight(cost, null_cost);
        continue;
      }
      int64_t index;
      switch (indices.type()->id()) {
        case TypeId::Int8: index = indices.value<int8_t>(row); break;
        case TypeId::Int16: index = indices.value<int16_t>(row); break;
        case TypeId::Int32: index = indices.value<int32_t>(row); break;
        case TypeId::Int64: index = indices.value<int64_t>(row); break;
        case TypeId::UInt8: index = indices.value<uint8_t>(row); break;
        case TypeId::UInt16: index = indices.value<uint16_t>(row); break;
        case TypeId::UInt32: index = indices.value<uint32_t>(row); break;
        default: {
          const uint64_t wide = indices.value<uint64_t>(row);
          index = wide > static_cast<uint64_t>(INT64_MAX) ? -1 : static_cast<int64_t>(wide);
        }
      }
      if (index < 0 || index >= dictionary.length()) {
        return arrow_error("dictionary index " + std::to_string(index) + " at row " + std::to_string(row) +
                           " is outside a dictionary of " + std::to_string(dictionary.length()) + " values");
      }
      positions[static_cast<size_t>(row)] = index;
      cost = add_weight(cost, dictionary.weight(index));
    }
    QUAYSIDE_TRY(body_.spend(cost, "dictionary-encoded values"));
    // Hydrated columns use 32-bit offsets unless their type says otherwise;
    // the cost bounds their data from above.
    if (cost > INT32_MAX) return arrow_error("a dictionary-encoded column expands past 2 GiB");
    auto builder = make_builder(field.type);
    for (int64_t position : positions) {
      if (position < 0) {
        builder->append_null();
      } else {
        const auto [chunk, row] = dictionary.locate(position);
        builder->append_from(*chunk, row);
      }
    }
    return builder->finish().data_ptr();
  }

  BodyReader& body_;
  const std::map<int64_t, DictionaryValues>& dictionaries_;
};

ArrowResult<Compression> codec_of(const fb::RecordBatch& batch) {
  const auto* compression = batch.compression();
  if (!compression) return Compression::None;
  if (compression->method() != fb::BodyCompressionMethod::BUFFER) return arrow_error("unknown body compression method");
  switch (compression->codec()) {
    case fb::CompressionType::LZ4_FRAME: return Compression::Lz4Frame;
    case fb::CompressionType::ZSTD: return Compression::Zstd;
  }
  return arrow_error("unknown compression codec " + std::to_string(static_cast<int>(compression->codec())));
}

const WireField* find_dictionary_field(const std::vector<WireField>& fields, int64_t id) {
  for (const auto& f : fields) {
    if (f.dictionary && f.dictionary->id == id) return &f;
    if (const auto* found = find_dictionary_field(f.children, id)) return found;
  }
  return nullptr;
}

}  // namespace

void DictionaryValues::append(const Array& chunk) {
  if (!type_) {
    type_ = chunk.type();
    uniform_weight_ = uniform_weight(*type_);
  }
  if (chunk.length() == 0) return;
  chunks_.push_back(chunk);
  starts_.push_back(length_);
  if (!uniform_weight_) {
    for (int64_t row = 0; row < chunk.length(); ++row) weights_.push_back(row_weight(chunk, row));
  }
  length_ += chunk.length();
}

std::pair<const Array*, int64_t> DictionaryValues::locate(int64_t index) const {
  const size_t chunk = static_cast<size_t>(std::upper_bound(starts_.begin(), starts_.end(), index) - starts_.begin() - 1);
  return {&chunks_[chunk], index - starts_[chunk]};
}

ArrowResult<DecodedMessage> StreamDecoder::decode(std::span<const uint8_t> metadata, std::span<const uint8_t> body,
                                                  std::shared_ptr<const void> body_owner) {
  AlignedMetadata aligned(metadata);
  QUAYSIDE_ASSIGN_OR_RETURN(const fb::Message* message, aligned.verify());
  return decode_verified(*message, body, body_owner);
}

ArrowResult<DecodedMessage> StreamDecoder::decode_verified(const fb::Message& message, std::span<const uint8_t> body,
                                                           const std::shared_ptr<const void>& body_owner) {
  if (message.version() < fb::MetadataVersion::V4 || message.version() > fb::MetadataVersion::V5) {
    return arrow_error("IPC metadata version " + std::to_string(static_cast<int>(message.version()) + 1) +
                       " is not supported");
  }
  if (message.bodyLength() < 0 || message.bodyLength() > static_cast<int64_t>(body.size())) {
    return arrow_error("message body of " + std::to_string(message.bodyLength()) + " bytes is longer than the " +
                       std::to_string(body.size()) + " bytes present");
  }
  body = body.first(static_cast<size_t>(message.bodyLength()));
  // Without an owner, the body is copied once and its buffers share that
  // copy: one allocation per message rather than one per buffer.
  std::shared_ptr<const void> owner = body_owner;
  if (!owner && !body.empty()) {
    auto copy = std::make_shared<const std::vector<uint8_t>>(body.begin(), body.end());
    body = std::span<const uint8_t>(*copy);
    owner = std::move(copy);
  }
  const bool union_validity = message.version() < fb::MetadataVersion::V5;
  const int64_t stream_left = std::max<int64_t>(options_.max_stream_decoded_bytes - stream_decoded_bytes_, 0);
  const char* limit_name = options_.max_decoded_bytes <= stream_left ? "per message" : "per stream";
  const int64_t initial_budget = std::min(options_.max_decoded_bytes, stream_left);
  int64_t budget = initial_budget;

  switch (message.header_type()) {
    case fb::MessageHeader::Schema: {
      if (has_schema()) return arrow_error("stream carries a second schema");
      QUAYSIDE_ASSIGN_OR_RETURN(schema_, read_schema_metadata(message.header_as_Schema()));
      return DecodedMessage{MessageKind::Schema, nullptr};
    }
    case fb::MessageHeader::RecordBatch: {
      if (!has_schema()) return arrow_error("record batch arrives before the schema");
      const fb::RecordBatch* batch = message.header_as_RecordBatch();
      if (!batch) return arrow_error("record batch message has no header");
      if (batch->length() < 0 || batch->length() > kMaxArrayLength) {
        return arrow_error("record batch length " + std::to_string(batch->length()) + " is out of range");
      }
      QUAYSIDE_ASSIGN_OR_RETURN(Compression codec, codec_of(*batch));
      BodyReader reader(*batch, body, owner, codec, &budget, limit_name, union_validity);
      ArrayReader arrays(reader, dictionaries_);
      std::vector<Array> columns;
      for (const auto& field : schema_.fields) {
        QUAYSIDE_ASSIGN_OR_RETURN(Array column, arrays.read_column(field));
        columns.push_back(std::move(column));
      }
      QUAYSIDE_TRY(reader.check_consumed());
      QUAYSIDE_ASSIGN_OR_RETURN(RecordBatchPtr out, RecordBatch::make(schema_.schema, std::move(columns), batch->length()));
      stream_decoded_bytes_ += initial_budget - budget;
      return DecodedMessage{MessageKind::RecordBatch, std::move(out)};
    }
    case fb::MessageHeader::DictionaryBatch: {
      if (!has_schema()) return arrow_error("dictionary batch arrives before the schema");
      const fb::DictionaryBatch* dictionary = message.header_as_DictionaryBatch();
      if (!dictionary || !dictionary->data()) return arrow_error("dictionary batch message has no data");
      const WireField* field = find_dictionary_field(schema_.fields, dictionary->id());
      if (!field) return arrow_error("dictionary batch for unknown dictionary " + std::to_string(dictionary->id()));
      const fb::RecordBatch& data = *dictionary->data();
      if (data.length() < 0 || data.length() > kMaxArrayLength) return arrow_error("dictionary batch length is out of range");
      QUAYSIDE_ASSIGN_OR_RETURN(Compression codec, codec_of(data));
      BodyReader reader(data, body, owner, codec, &budget, limit_name, union_validity);
      ArrayReader arrays(reader, dictionaries_);
      WireField values = *field;
      values.dictionary.reset();
      QUAYSIDE_ASSIGN_OR_RETURN(Array column, arrays.read_column(values));
      QUAYSIDE_TRY(reader.check_consumed());
      if (column.length() != data.length()) return arrow_error("dictionary batch length disagrees with its values");
      stream_decoded_bytes_ += initial_budget - budget;
      auto existing = dictionaries_.find(dictionary->id());
      if (dictionary->isDelta()) {
        if (existing == dictionaries_.end()) return arrow_error("delta for a dictionary that was never sent");
        existing->second.append(column);
      } else {
        DictionaryValues values;
        values.append(column);
        dictionaries_[dictionary->id()] = std::move(values);
      }
      return DecodedMessage{MessageKind::DictionaryBatch, nullptr};
    }
    case fb::MessageHeader::NONE: return arrow_error("IPC message has no header");
    default:
      return arrow_error(std::string("IPC message type ") + fb::EnumNameMessageHeader(message.header_type()) +
                         " is not supported");
  }
}

ArrowResult<int64_t> message_body_length(std::span<const uint8_t> metadata) {
  AlignedMetadata aligned(metadata);
  QUAYSIDE_ASSIGN_OR_RETURN(const fb::Message* message, aligned.verify());
  const int64_t body_length = message->bodyLength();
  if (body_length < 0) return arrow_error("message declares a negative body length");
  return body_length;
}

ArrowResult<std::optional<RawMessage>> read_encapsulated(std::span<const uint8_t> bytes, size_t* position) {
  size_t pos = *position;
  const size_t size = bytes.size();
  if (pos >= size) return std::optional<RawMessage>();
  auto read_u32 = [&](uint32_t* out) {
    if (size - pos < 4) return false;
    std::memcpy(out, bytes.data() + pos, 4);
    pos += 4;
    return true;
  };
  uint32_t word;
  if (!read_u32(&word)) return arrow_error("stream ends inside a message length");
  if (word == 0xFFFFFFFF && !read_u32(&word)) return arrow_error("stream ends inside a message length");
  const int64_t length = static_cast<int32_t>(word);
  if (length == 0) {
    *position = pos;
    return std::optional<RawMessage>();
  }
  if (length < 0 || length > static_cast<int64_t>(size - pos)) {
    return arrow_error("message metadata of " + std::to_string(length) + " bytes runs past the end of the stream");
  }
  RawMessage raw;
  raw.metadata = bytes.subspan(pos, static_cast<size_t>(length));
  pos += static_cast<size_t>(length);
  AlignedMetadata aligned(raw.metadata);
  QUAYSIDE_ASSIGN_OR_RETURN(const fb::Message* message, aligned.verify());
  const int64_t body_length = message->bodyLength();
  if (body_length < 0 || body_length > static_cast<int64_t>(size - pos)) {
    return arrow_error("message body of " + std::to_string(body_length) + " bytes runs past the end of the stream");
  }
  raw.body = bytes.subspan(pos, static_cast<size_t>(body_length));
  *position = pos + static_cast<size_t>(body_length);
  return std::optional<RawMessage>(raw);
}

ArrowResult<StreamReader> StreamReader::open(std::span<const uint8_t> bytes, IpcReadOptions options) {
  return start(StreamReader(bytes, nullptr, options));
}

ArrowResult<StreamReader> StreamReader::open(std::shared_ptr<const std::vector<uint8_t>> bytes,
                                             IpcReadOptions options) {
  std::span<const uint8_t> view(*bytes);
  return start(StreamReader(view, std::move(bytes), options));
}

ArrowResult<StreamReader> StreamReader::start(StreamReader reader) {
  QUAYSIDE_ASSIGN_OR_RETURN(auto first, read_encapsulated(reader.bytes_, &reader.position_));
  if (!first) return arrow_error("IPC stream holds no schema message");
  QUAYSIDE_ASSIGN_OR_RETURN(DecodedMessage decoded, reader.decoder_.decode(first->metadata, first->body));
  if (decoded.kind != MessageKind::Schema) return arrow_error("IPC stream does not start with a schema");
  return reader;
}

ArrowResult<RecordBatchPtr> StreamReader::next() {
  while (!ended_) {
    QUAYSIDE_ASSIGN_OR_RETURN(auto raw, read_encapsulated(bytes_, &position_));
    if (!raw) {
      ended_ = true;
      break;
    }
    QUAYSIDE_ASSIGN_OR_RETURN(DecodedMessage decoded, decoder_.decode(raw->metadata, raw->body, owner_));
    if (decoded.kind == MessageKind::RecordBatch) return decoded.batch;
  }
  return RecordBatchPtr();
}

ArrowResult<std::vector<RecordBatchPtr>> StreamReader::read_all() {
  std::vector<RecordBatchPtr> batches;
  for (;;) {
    QUAYSIDE_ASSIGN_OR_RETURN(RecordBatchPtr batch, next());
    if (!batch) return batches;
    batches.push_back(std::move(batch));
  }
}

ArrowResult<SchemaPtr> read_schema(std::span<const uint8_t> bytes) {
  QUAYSIDE_ASSIGN_OR_RETURN(StreamReader reader, StreamReader::open(bytes));
  return reader.schema();
}

namespace {

ArrowResult<StreamContents> read_everything(ArrowResult<StreamReader> opened) {
  QUAYSIDE_ASSIGN_OR_RETURN(StreamReader reader, std::move(opened));
  QUAYSIDE_ASSIGN_OR_RETURN(auto batches, reader.read_all());
  return StreamContents{reader.schema(), std::move(batches)};
}

}  // namespace

ArrowResult<StreamContents> read_stream(std::span<const uint8_t> bytes, IpcReadOptions options) {
  return read_everything(StreamReader::open(bytes, options));
}

ArrowResult<StreamContents> read_stream(std::shared_ptr<const std::vector<uint8_t>> bytes, IpcReadOptions options) {
  return read_everything(StreamReader::open(std::move(bytes), options));
}

}  // namespace quayside::arrow::ipc
