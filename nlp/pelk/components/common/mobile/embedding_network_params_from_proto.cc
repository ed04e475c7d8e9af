/*
 * Holds a parsed network message, decodes its byte-encoded embeddings and serves everything
 * through the parameter accessors. The constructor runs Decode once, whose status decides
 * is_valid(); Create hands out only objects that passed. Float matrices stay in the message and
 * are read there, while encoded embeddings move into vectors kept per matrix index. The accessors
 * check their index and point into the message or those vectors, so the pointers last only as long
 * as the object. They rely on Decode having matched each matrix to its shape.
 */
#include "nlp/pelk/components/common/mobile/embedding_network_params_from_proto.h"

#include "absl/strings/str_cat.h"
#include "nlp/pelk/components/common/mobile/lite_logging.h"

namespace nlp_pelk::mobile {
namespace {

// A matrix of unquantised floats holds exactly rows x cols of them.
absl::Status CheckFloatMatrix(const MatrixParams& matrix, const std::string& what) {
  const int type = GetQuantizationType(matrix);
  if (type != static_cast<int>(QuantizationType::NONE)) {
    return absl::InvalidArgumentError(
        absl::StrCat("Unsupported quantization type: ", type, " (", what, ")"));
  }
  // Tested before the product is formed: a shape of -2x-3 has the product 6 and would otherwise
  // match six values.
  if (matrix.rows() < 0 || matrix.cols() < 0) {
    return absl::InvalidArgumentError(
        absl::StrCat("Negative shape ", matrix.rows(), "x", matrix.cols(), " (", what, ")"));
  }
  // Widened to 64 bits before multiplying: in 32 bits a 65536x65536 shape would wrap to 0 and
  // match an empty value list.
  const int64_t expected = int64_t{matrix.rows()} * matrix.cols();
  if (matrix.value_size() != expected) {
    return absl::InvalidArgumentError(absl::StrCat(what, " has ", matrix.value_size(),
                                                   " values for its shape ", matrix.rows(),
                                                   "x", matrix.cols()));
  }
  return absl::OkStatus();
}

std::string WrongByteCount(size_t actual, int64_t n, size_t element_size) {
  return absl::StrCat("Wrong number of bytes: actual ", actual, " vs expected ", n,
                      " elements of sizeof(element) = ", element_size, " bytes each");
}

// The element count comes from the model's declared shape: a hostile shape over a few bytes
// must not make us allocate it, so too short a byte string is refused before anything is
// filled. Other mismatches go through the fill, which zeroes the elements.
template <typename T>
absl::Status DecodeLittleEndian(std::string_view bytes, int64_t n, std::vector<T>* out) {
  // A negative n would become a huge unsigned number, so it skips this test and is refused by the
  // fill. With 1000000 declared uint16_t elements over 10 bytes, 10 < 2000000 stops the call
  // before any allocation.
  if (n >= 0 && static_cast<uint64_t>(bytes.size()) < static_cast<uint64_t>(n) * sizeof(T)) {
    out->clear();
    return absl::InvalidArgumentError(WrongByteCount(bytes.size(), n, sizeof(T)));
  }
  return FillVectorFromDataBytesInLittleEndian(bytes, n, out);
}

}  // namespace

int GetQuantizationType(const MatrixParams& matrix) {
  // The result stays an int so that a number without an enumerator reaches the callers' checks,
  // which print it in their error.
  if (matrix.has_quant_type()) return matrix.quant_type();
  return matrix.is_quantized() ? static_cast<int>(QuantizationType::UINT8)
                               : static_cast<int>(QuantizationType::NONE);
}

template <typename T>
absl::Status FillVectorFromDataBytesInLittleEndian(std::string_view bytes, int64_t n,
                                                   std::vector<T>* out) {
  // A negative n counts as zero, so `out` ends up empty on that error instead of being sized by a
  // wrapped value.
  const size_t count = n < 0 ? 0 : static_cast<size_t>(n);
  if (n < 0 || static_cast<uint64_t>(bytes.size()) != static_cast<uint64_t>(n) * sizeof(T)) {
    // A caller that goes on to read n values stays inside the vector.
    const std::string message =
        absl::StrCat(WrongByteCount(bytes.size(), n, sizeof(T)), " ; will fill vector with zeros");
    PELKM_LOG(ERROR) << message;
    out->assign(count, T{0});
    return absl::InvalidArgumentError(message);
  }
  out->resize(count);
  for (size_t i = 0; i < count; ++i) {
    T value = 0;
    for (size_t b = 0; b < sizeof(T); ++b) {
      // The low byte comes first: 0x34 0x12 gives 0x34 | 0x12 << 8 = 0x1234, whatever the host's
      // byte order. The cast to uint8_t matters where char is signed: byte 0x80 would otherwise
      // sign-extend and set the bits above it.
      value |= static_cast<T>(static_cast<T>(static_cast<uint8_t>(bytes[i * sizeof(T) + b]))
                              << (8 * b));
    }
    (*out)[i] = value;
  }
  return absl::OkStatus();
}

// The template's body is in this source file, so other files can link only against the element
// types instantiated here; a further type needs its own line.
template absl::Status FillVectorFromDataBytesInLittleEndian<uint8_t>(std::string_view, int64_t,
                                                                     std::vector<uint8_t>*);
template absl::Status FillVectorFromDataBytesInLittleEndian<uint16_t>(std::string_view, int64_t,
                                                                      std::vector<uint16_t>*);

absl::StatusOr<std::unique_ptr<EmbeddingNetworkParamsFromProto>>
EmbeddingNetworkParamsFromProto::Create(std::unique_ptr<EmbeddingNetworkProto> proto) {
  auto params = std::make_unique<EmbeddingNetworkParamsFromProto>(std::move(proto));
  if (!params->is_valid()) return params->status();
  return params;
}

// A null message becomes an empty one, so the accessors can dereference proto_ without a test. An
// empty message has no matrix to refuse and therefore counts as valid; whether the layers form a
// usable network is decided by EmbeddingNetwork::Validate.
EmbeddingNetworkParamsFromProto::EmbeddingNetworkParamsFromProto(
    std::unique_ptr<EmbeddingNetworkProto> proto)
    : proto_(proto != nullptr ? std::move(proto) : std::make_unique<EmbeddingNetworkProto>()) {
  status_ = Decode();
  // The owner refuses the model by status; the line says why in the log.
  if (!status_.ok()) PELKM_LOG(ERROR) << status_.message();
}

// Stops at the first mismatch. Embeddings before it are already decoded and their byte strings
// cleared, so after an error the object is only partly converted and must not be used for
// computing.
absl::Status EmbeddingNetworkParamsFromProto::Decode() {
  const int n = proto_->embeddings_size();
  // Sized for all embeddings at once, so that the same index i serves the message and the three
  // lists. Entries that a matrix's type does not use stay empty.
  quant_weights_.assign(n, {});
  float16_weights_.assign(n, {});
  quant_scales_.assign(n, {});
  for (int i = 0; i < n; ++i) {
    MatrixParams* matrix = proto_->mutable_embeddings(i);
    const std::string what = absl::StrCat("embeddings #", i);
    if (matrix->rows() < 0 || matrix->cols() < 0) {
      return absl::InvalidArgumentError(absl::StrCat("Negative shape ", matrix->rows(), "x",
                                                     matrix->cols(), " (", what, ")"));
    }
    // Two non-negative ints multiply to less than 2^62, so doubling the count for two-byte
    // elements still fits in 64 bits.
    const int64_t elements = int64_t{matrix->rows()} * matrix->cols();
    const int type = GetQuantizationType(*matrix);
    if (type == static_cast<int>(QuantizationType::NONE)) {
      if (absl::Status status = CheckFloatMatrix(*matrix, what); !status.ok()) return status;
      // The floats are not copied; embeddings_weights points straight at them in the message.
      continue;
    }
    if (type == static_cast<int>(QuantizationType::FLOAT16)) {
      if (absl::Status status = DecodeLittleEndian<uint16_t>(
              matrix->quant_weights(), elements, &float16_weights_[i]);
          !status.ok()) {
        return absl::InvalidArgumentError(absl::StrCat(
            "Problem decoding quant_weights for embeddings #", i, ": ", status.message()));
      }
      // Only the decoded copy is read from here on. The shape and type fields must stay, since the
      // accessors still take them from the message.
      matrix->clear_quant_weights();
      continue;
    }
    int64_t expected_bytes = 0;
    if (type == static_cast<int>(QuantizationType::UINT8)) {
      expected_bytes = elements;
    } else if (type == static_cast<int>(QuantizationType::UINT4)) {
      // RowSizeInBytes counts whole bytes per row: 4 columns take 2 bytes, but 3 would need one
      // and a half. With even columns the halving below is exact, so 3x4 gives 12 elements in 6
      // bytes.
      if (matrix->cols() % 2 != 0) {
        return absl::InvalidArgumentError(
            absl::StrCat("UINT4 quantization with odd #cols (", what, ")"));
      }
      expected_bytes = elements / 2;
    } else {
      return absl::InvalidArgumentError(
          absl::StrCat("Unsupported quantization type: ", type, " (", what, ")"));
    }
    if (absl::Status status = DecodeLittleEndian<uint8_t>(
            matrix->quant_weights(), expected_bytes, &quant_weights_[i]);
        !status.ok()) {
      return absl::InvalidArgumentError(absl::StrCat(
          "Problem decoding quant_weights for embeddings #", i, ": ", status.message()));
    }
    matrix->clear_quant_weights();
    // Despite the field's name there is one 16-bit scale per row: 3 rows need exactly 6 bytes,
    // whatever the number of columns.
    if (absl::Status status = DecodeLittleEndian<uint16_t>(
            matrix->col_scales(), matrix->rows(), &quant_scales_[i]);
        !status.ok()) {
      return absl::InvalidArgumentError(absl::StrCat(
          "Problem decoding col_scales for embeddings #", i, ": ", status.message()));
    }
    matrix->clear_col_scales();
  }
  for (int j = 0; j < proto_->hidden_size(); ++j) {
    if (absl::Status status = CheckFloatMatrix(proto_->hidden(j), absl::StrCat("hidden #", j));
        !status.ok()) {
      return status;
    }
  }
  for (int j = 0; j < proto_->hidden_bias_size(); ++j) {
    if (absl::Status status =
            CheckFloatMatrix(proto_->hidden_bias(j), absl::StrCat("hidden_bias #", j));
        !status.ok()) {
      return status;
    }
  }
  // A missing final layer is no error here; softmax_size() then reports 0 and HasSoftmax() is
  // false.
  if (proto_->has_softmax()) {
    if (absl::Status status = CheckFloatMatrix(proto_->softmax(), "softmax"); !status.ok()) {
      return status;
    }
  }
  if (proto_->has_softmax_bias()) {
    if (absl::Status status = CheckFloatMatrix(proto_->softmax_bias(), "softmax_bias");
        !status.ok()) {
      return status;
    }
  }
  return absl::OkStatus();
}

// The result points into proto_ and must not outlive this object. UpdateTaskContextParameters
// turns null into false and logs a second error line.
const TaskSpec* EmbeddingNetworkParamsFromProto::GetTaskSpec() const {
  if (!proto_->HasExtension(EmbeddingNetworkProto::task_spec_in_embedding_network_proto)) {
    PELKM_LOG(ERROR) << "Unable to get TaskSpec from EmbeddingNetworkProto";
    return nullptr;
  }
  return &proto_->GetExtension(EmbeddingNetworkProto::task_spec_in_embedding_network_proto);
}

int EmbeddingNetworkParamsFromProto::embeddings_num_rows(int i) const {
  CheckIndex(i, embeddings_size(), "embedding num rows");
  return proto_->embeddings(i).rows();
}

int EmbeddingNetworkParamsFromProto::embeddings_num_cols(int i) const {
  CheckIndex(i, embeddings_size(), "embedding num cols");
  return proto_->embeddings(i).cols();
}

const void* EmbeddingNetworkParamsFromProto::embeddings_weights(int i) const {
  CheckIndex(i, embeddings_size(), "embeddings weights");
  // The type selects the storage that Decode filled. The pointer is untyped, so a reader must
  // consult embeddings_quant_type: bytes for UINT8 and UINT4, uint16_t for FLOAT16, floats for
  // NONE.
  switch (embeddings_quant_type(i)) {
    case QuantizationType::UINT8:
    case QuantizationType::UINT4:
      return quant_weights_[i].data();
    case QuantizationType::FLOAT16:
      return float16_weights_[i].data();
    case QuantizationType::NONE:
      break;
  }
  return proto_->embeddings(i).value().data();
}

QuantizationType EmbeddingNetworkParamsFromProto::embeddings_quant_type(int i) const {
  CheckIndex(i, embeddings_size(), "embeddings quant type");
  // Decoding has refused every other value.
  return static_cast<QuantizationType>(GetQuantizationType(proto_->embeddings(i)));
}

const uint16_t* EmbeddingNetworkParamsFromProto::embeddings_quant_scales(int i) const {
  CheckIndex(i, embeddings_size(), "embeddings quant scale");
  const QuantizationType type = embeddings_quant_type(i);
  if (type == QuantizationType::UINT8 || type == QuantizationType::UINT4) {
    return quant_scales_[i].data();
  }
  return nullptr;
}

int EmbeddingNetworkParamsFromProto::hidden_num_rows(int i) const {
  CheckIndex(i, hidden_size(), "hidden num rows");
  return proto_->hidden(i).rows();
}

int EmbeddingNetworkParamsFromProto::hidden_num_cols(int i) const {
  CheckIndex(i, hidden_size(), "hidden num cols");
  return proto_->hidden(i).cols();
}

QuantizationType EmbeddingNetworkParamsFromProto::hidden_weights_quant_type(int i) const {
  CheckIndex(i, hidden_size(), "hidden weights quant type");
  // Decode refuses a hidden matrix of any other type, so the constant is right for every valid
  // object.
  return QuantizationType::NONE;
}

const void* EmbeddingNetworkParamsFromProto::hidden_weights(int i) const {
  CheckIndex(i, hidden_size(), "hidden weights");
  return proto_->hidden(i).value().data();
}

int EmbeddingNetworkParamsFromProto::hidden_bias_num_rows(int i) const {
  CheckIndex(i, hidden_bias_size(), "hidden bias num rows");
  return proto_->hidden_bias(i).rows();
}

int EmbeddingNetworkParamsFromProto::hidden_bias_num_cols(int i) const {
  CheckIndex(i, hidden_bias_size(), "hidden bias num cols");
  return proto_->hidden_bias(i).cols();
}

const void* EmbeddingNetworkParamsFromProto::hidden_bias_weights(int i) const {
  CheckIndex(i, hidden_bias_size(), "hidden bias weights");
  return proto_->hidden_bias(i).value().data();
}

int EmbeddingNetworkParamsFromProto::softmax_num_rows(int i) const {
  CheckIndex(i, softmax_size(), "softmax rows");
  return proto_->softmax().rows();
}

int EmbeddingNetworkParamsFromProto::softmax_num_cols(int i) const {
  CheckIndex(i, softmax_size(), "softmax cols");
  return proto_->softmax().cols();
}

QuantizationType EmbeddingNetworkParamsFromProto::softmax_weights_quant_type(int i) const {
  CheckIndex(i, softmax_size(), "softmax weights quant type");
  return QuantizationType::NONE;
}

const void* EmbeddingNetworkParamsFromProto::softmax_weights(int i) const {
  // Index 0 without a final layer yields null here, whereas the shape accessors fail their index
  // check in that case.
  if (i == 0 && !proto_->has_softmax()) return nullptr;
  CheckIndex(i, softmax_size(), "softmax weights");
  return proto_->softmax().value().data();
}

int EmbeddingNetworkParamsFromProto::softmax_bias_num_rows(int i) const {
  // The bias is counted by its own presence in the message, independently of the final layer's
  // weights.
  CheckIndex(i, softmax_bias_size(), "softmax bias rows");
  return proto_->softmax_bias().rows();
}

int EmbeddingNetworkParamsFromProto::softmax_bias_num_cols(int i) const {
  CheckIndex(i, softmax_bias_size(), "softmax bias cols");
  return proto_->softmax_bias().cols();
}

const void* EmbeddingNetworkParamsFromProto::softmax_bias_weights(int i) const {
  CheckIndex(i, softmax_bias_size(), "softmax bias weights");
  return proto_->softmax_bias().value().data();
}

int EmbeddingNetworkParamsFromProto::embedding_num_features(int i) const {
  // Checked against the list's own length, which Decode does not compare with the number of
  // embeddings.
  CheckIndex(i, embedding_num_features_size(), "embedding num features");
  return proto_->embedding_num_features(i);
}

}  // namespace nlp_pelk::mobile
