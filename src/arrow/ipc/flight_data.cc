#include "arrow/ipc/flight_data.h"

#include <algorithm>

namespace quayside::arrow::ipc {

namespace {

int64_t array_body_size(const Array& array) {
  const ArrayData& d = array.data();
  const DataType& type = *d.type;
  int64_t size = has_validity_buffer(type) && d.buffers[0] ? bits::bytes_for(d.length) : 0;
  switch (type.id()) {
    case TypeId::Null: return 0;
    case TypeId::Boolean: return size + bits::bytes_for(d.length);
    case TypeId::Utf8:
    case TypeId::LargeUtf8:
    case TypeId::Binary:
    case TypeId::LargeBinary:
    case TypeId::List:
    case TypeId::LargeList:
    case TypeId::Map: {
      const bool wide = type.id() == TypeId::LargeUtf8 || type.id() == TypeId::LargeBinary ||
                        type.id() == TypeId::LargeList;
      size += (d.length + 1) * (wide ? 8 : 4);
      if (d.length == 0) return size;
      const int64_t start = array.list_start(0);
      const int64_t end = array.list_end(d.length - 1);
      if (type.is_string() || type.is_binary()) return size + (end - start);
      return size + array_body_size(array.child(0).slice(start, end - start));
    }
    case TypeId::FixedSizeList:
      return size + array_body_size(array.child(0).slice(d.offset * type.list_size(), d.length * type.list_size()));
    case TypeId::Struct:
      for (size_t f = 0; f < array.num_children(); ++f) size += array_body_size(array.struct_field(f));
      return size;
    case TypeId::SparseUnion:
      size += d.length;
      for (size_t k = 0; k < array.num_children(); ++k) size += array_body_size(array.child(k).slice(d.offset, d.length));
      return size;
    case TypeId::DenseUnion:
      size += d.length * 5;
      for (size_t k = 0; k < array.num_children(); ++k) size += array_body_size(array.child(k));
      return size;
    default: return size + d.length * (type.bit_width() / 8);
  }
}

}  // namespace

int64_t estimated_body_size(const RecordBatch& batch) {
  int64_t size = 0;
  for (const auto& column : batch.columns()) size += array_body_size(column);
  return size;
}

std::vector<RecordBatchPtr> split_for_flight(const RecordBatchPtr& batch, int64_t target_size) {
  const int64_t rows = batch->num_rows();
  const int64_t size = estimated_body_size(*batch);
  const int64_t target = std::max<int64_t>(target_size, 1);
  const int64_t pieces = std::max<int64_t>((size + target - 1) / target, 1);
  if (pieces == 1 || rows <= 1) return {batch};
  const int64_t rows_per_piece = (rows + pieces - 1) / pieces;
  std::vector<RecordBatchPtr> out;
  for (int64_t offset = 0; offset < rows; offset += rows_per_piece) {
    out.push_back(batch->slice(offset, std::min(rows_per_piece, rows - offset)));
  }
  return out;
}

ArrowResult<std::vector<EncodedMessage>> encode_for_flight(const RecordBatchPtr& batch, const IpcWriteOptions& options,
                                                           int64_t target_size) {
  std::vector<EncodedMessage> messages;
  for (const auto& piece : split_for_flight(batch, target_size)) {
    QUAYSIDE_ASSIGN_OR_RETURN(EncodedMessage message, encode_record_batch(*piece, options));
    messages.push_back(std::move(message));
  }
  return messages;
}

ArrowResult<std::vector<PiecewiseMessage>> encode_for_flight_pieces(const RecordBatchPtr& batch,
                                                                    const IpcWriteOptions& options,
                                                                    int64_t target_size) {
  std::vector<PiecewiseMessage> messages;
  for (const auto& piece : split_for_flight(batch, target_size)) {
    QUAYSIDE_ASSIGN_OR_RETURN(PiecewiseMessage message, encode_record_batch_pieces(piece, options));
    messages.push_back(std::move(message));
  }
  return messages;
}

}  // namespace quayside::arrow::ipc
