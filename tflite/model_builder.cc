/*
 * Turns a file or a caller's bytes into a FlatBufferModel, handed out only once the bytes have
 * verified. The public factories all end in Build, which checks size, identifier and flatbuffer
 * structure in that order, then runs the optional extra verifier. The file route first reads
 * everything into malloc'd memory and passes its ownership along, so a refused model frees it.
 * When the structure does not verify, FailingPart walks the same bytes again piece by piece, only
 * to name the damaged piece in the error report.
 */
#include "tflite/model_builder.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "flatbuffers/flatbuffers.h"

namespace tflite {
namespace impl {
namespace {

// Reads the whole file into malloc'd memory (16-byte aligned by malloc on the platforms
// we build for). Returns null and sets *size on failure.
char* ReadWholeFile(const char* filename, size_t* size, ErrorReporter* reporter) {
  FILE* file = std::fopen(filename, "rb");
  if (file == nullptr) {
    reporter->Report("Could not open '%s': %s", filename, std::strerror(errno));
    return nullptr;
  }
  char* data = nullptr;
  long length = -1;
  // length keeps its -1 when the seek fails, so that case and ftell's own -1 share the failure
  // branch below.
  if (std::fseek(file, 0, SEEK_END) == 0) length = std::ftell(file);
  if (length < 0 || std::fseek(file, 0, SEEK_SET) != 0) {
    reporter->Report("Could not read '%s'.", filename);
    std::fclose(file);
    return nullptr;
  }
  // malloc(0) may return null, which would look like a failed allocation. An empty file therefore
  // gets one byte, reads as size 0, and is refused later by Build's size check.
  data = static_cast<char*>(std::malloc(length > 0 ? static_cast<size_t>(length) : 1));
  if (data == nullptr ||
      std::fread(data, 1, static_cast<size_t>(length), file) != static_cast<size_t>(length)) {
    // A short read also ends here, for example when the file shrinks between measuring and
    // reading, so a partly filled buffer is never returned.
    reporter->Report("Could not read '%s'.", filename);
    std::free(data);
    std::fclose(file);
    return nullptr;
  }
  std::fclose(file);
  *size = static_cast<size_t>(length);
  return data;
}

// Finds which part of a model the flatbuffer verifier refuses, so that the report names
// it: each part is verified on its own, in the verifier's order, with a fresh verifier.
class FailingPart {
 public:
  FailingPart(const char* data, size_t size)
      : data_(reinterpret_cast<const uint8_t*>(data)), size_(size) {}

  // Returns the first part that fails. The order matters: accessors such as operator_codes()
  // follow offsets stored in the bytes, so each is called only after the table and the offset it
  // goes through have been checked.
  std::string Find() const {
    // VerifyOffset gives 0 for a root offset it refuses. GetModel follows that offset without
    // checking, so this test has to come first.
    if (Fresh().VerifyOffset(0) == 0) return "the root offset";
    const ::tflite::Model* model = ::tflite::GetModel(data_);
    const flatbuffers::Table& table = AsTable(model);
    flatbuffers::Verifier start = Fresh();
    // VerifyField finds the field through the table's vtable, so the table start, which covers the
    // vtable, is verified before it.
    if (!table.VerifyTableStart(start) ||
        !table.VerifyField<uint32_t>(start, ::tflite::Model::VT_VERSION, 4)) {
      return "the model table";
    }
    using M = ::tflite::Model;
    if (std::string part = InVector(
            table, M::VT_OPERATOR_CODES, [&] { return model->operator_codes(); },
            "the list of operator codes", "operator code");
        !part.empty()) {
      return part;
    }
    // Subgraphs get only the list check here rather than InVector, because InSubgraph can name the
    // tensor or operator inside that fails.
    if (!Fits(table, M::VT_SUBGRAPHS, [&] { return model->subgraphs(); }))
      return "the list of subgraphs";
    if (const auto* subgraphs = model->subgraphs()) {
      for (flatbuffers::uoffset_t s = 0; s < subgraphs->size(); ++s) {
        if (std::string part = InSubgraph(s, subgraphs->Get(s)); !part.empty()) return part;
      }
    }
    {
      flatbuffers::Verifier v = Fresh();
      // A model without a description passes: the verifier accepts an absent field and a null
      // string.
      if (!table.VerifyOffset(v, M::VT_DESCRIPTION) || !v.VerifyString(model->description())) {
        return "the model's description";
      }
    }
    if (std::string part = InVector(
            table, M::VT_BUFFERS, [&] { return model->buffers(); }, "the list of buffers",
            "buffer");
        !part.empty()) {
      return part;
    }
    if (!Fits(table, M::VT_METADATA_BUFFER, [&] { return model->metadata_buffer(); })) {
      return "the list of metadata buffers";
    }
    if (std::string part = InVector(
            table, M::VT_METADATA, [&] { return model->metadata(); }, "the list of metadata",
            "metadata");
        !part.empty()) {
      return part;
    }
    if (std::string part = InVector(
            table, M::VT_SIGNATURE_DEFS, [&] { return model->signature_defs(); },
            "the list of signatures", "signature");
        !part.empty()) {
      return part;
    }
    // Reached when each part passes alone though the whole did not. The verifier's limits on depth
    // and table count add up over one run: two subgraphs can each stay under the table limit and
    // exceed it together.
    return "the model as a whole (nesting or number of tables)";
  }

 private:
  template <typename T>
  static const flatbuffers::Table& AsTable(const T* table) {
    // The generated tables derive privately from flatbuffers::Table and add no members.
    return *reinterpret_cast<const flatbuffers::Table*>(table);
  }

  // A verifier accumulates the number of tables it has visited, so reusing one would let earlier
  // parts count against a later one.
  flatbuffers::Verifier Fresh() const { return flatbuffers::Verifier(data_, size_); }

  // Whether the table's field `field` points inside the buffer to a vector that fits;
  // `get` reads the field, only once its offset is known to be inside.
  template <typename Get>
  bool Fits(const flatbuffers::Table& table, flatbuffers::voffset_t field, Get get) const {
    flatbuffers::Verifier v = Fresh();
    return table.VerifyOffset(v, field) && v.VerifyVector(get());
  }

  // `list` when the vector does not fit, "<element> i" for its first element table that does
  // not verify; empty when all do.
  template <typename Get>
  std::string InVector(const flatbuffers::Table& table, flatbuffers::voffset_t field, Get get,
                       const std::string& list, const std::string& element) const {
    if (!Fits(table, field, get)) return list;
    const auto* vector = get();
    // An absent vector passes Fits, so null has to be handled before size() is called.
    if (vector == nullptr) return "";
    for (flatbuffers::uoffset_t i = 0; i < vector->size(); ++i) {
      flatbuffers::Verifier v = Fresh();
      if (!vector->Get(i)->Verify(v)) return element + " " + std::to_string(i);
    }
    return "";
  }

  std::string InSubgraph(flatbuffers::uoffset_t s, const ::tflite::SubGraph* subgraph) const {
    using S = ::tflite::SubGraph;
    const std::string at = "subgraph " + std::to_string(s);
    flatbuffers::Verifier whole = Fresh();
    // The whole subgraph is tried first; the detailed search below runs only for one that is known
    // to fail.
    if (subgraph->Verify(whole)) return "";
    const flatbuffers::Table& table = AsTable(subgraph);
    flatbuffers::Verifier start = Fresh();
    if (!table.VerifyTableStart(start)) return at;
    if (!Fits(table, S::VT_TENSORS, [&] { return subgraph->tensors(); }))
      return at + "'s list of tensors";
    if (const auto* tensors = subgraph->tensors()) {
      for (flatbuffers::uoffset_t t = 0; t < tensors->size(); ++t) {
        const ::tflite::Tensor* tensor = tensors->Get(t);
        flatbuffers::Verifier v = Fresh();
        if (tensor->Verify(v)) continue;
        std::string part = at + " tensor " + std::to_string(t);
        // The name, when it is not what is damaged.
        const flatbuffers::Table& tensor_table = AsTable(tensor);
        // The tensor has already failed, so its name is verified separately before it is printed.
        // VerifyString accepts null, hence the explicit null test, without which str() would be
        // called on a null string.
        flatbuffers::Verifier name = Fresh();
        if (tensor_table.VerifyTableStart(name) &&
            tensor_table.VerifyOffset(name, ::tflite::Tensor::VT_NAME) &&
            tensor->name() != nullptr && name.VerifyString(tensor->name())) {
          part += " (\"" + tensor->name()->str() + "\")";
        }
        return part;
      }
    }
    if (!Fits(table, S::VT_INPUTS, [&] { return subgraph->inputs(); })) return at + "'s inputs";
    if (!Fits(table, S::VT_OUTPUTS, [&] { return subgraph->outputs(); })) return at + "'s outputs";
    if (std::string part = InVector(
            table, S::VT_OPERATORS, [&] { return subgraph->operators(); },
            at + "'s list of operators", at + " operator");
        !part.empty()) {
      return part;
    }
    // Chosen by elimination: the subgraph failed as a whole, while its table start, its four
    // vectors and their elements passed on their own.
    return at + "'s name";
  }

  const uint8_t* data_;
  size_t size_;
};

}  // namespace

FlatBufferModel::FlatBufferModel(const char* data, size_t size, char* owned,
                                 ErrorReporter* error_reporter)
    : data_(data),
      size_(size),
      owned_(owned),
      error_reporter_(error_reporter != nullptr ? error_reporter : DefaultErrorReporter()) {}

// owned_ is null for caller-owned bytes, and free does nothing on null.
FlatBufferModel::~FlatBufferModel() { std::free(owned_); }

std::unique_ptr<FlatBufferModel> FlatBufferModel::Build(const char* data, size_t size, char* owned,
                                                        TfLiteVerifier* extra_verifier,
                                                        ErrorReporter* error_reporter) {
  // The model takes `owned` before any check runs, so every early return below frees the file's
  // bytes through the destructor. The constructor is private, which rules out make_unique.
  std::unique_ptr<FlatBufferModel> model(new FlatBufferModel(data, size, owned, error_reporter));
  ErrorReporter* reporter = model->error_reporter_;
  // Eight bytes cover the root offset (0 to 3) and the identifier (4 to 7), both read below
  // without a size of their own.
  if (data == nullptr || size < 8 || size >= FLATBUFFERS_MAX_BUFFER_SIZE) {
    reporter->Report("The model is not a valid Flatbuffer buffer (size %zu).", size);
    return nullptr;
  }
  if (!::tflite::ModelBufferHasIdentifier(data)) {
    // The identifier in the buffer has no terminator; %.4s stops after its four bytes.
    reporter->Report("Model provided has model identifier '%.4s', should be '%s'", data + 4,
                     ::tflite::ModelIdentifier());
    return nullptr;
  }
  flatbuffers::Verifier verifier(reinterpret_cast<const uint8_t*>(data), size);
  if (!::tflite::VerifyModelBuffer(verifier)) {
    // The string Find returns is a temporary that lives until the Report call has finished, so
    // c_str() stays valid throughout.
    reporter->Report("The model is not a valid Flatbuffer buffer: %s does not verify.",
                     FailingPart(data, size).Find().c_str());
    return nullptr;
  }
  // The cast to int cannot overflow, since the size check above keeps size below
  // FLATBUFFERS_MAX_BUFFER_SIZE, which is under 2^31.
  if (extra_verifier != nullptr &&
      !extra_verifier->Verify(data, static_cast<int>(size), reporter)) {
    return nullptr;
  }
  // model_ is set only after every check has passed, so a model returned from here is always
  // initialized().
  model->model_ = ::tflite::GetModel(data);
  return model;
}

std::unique_ptr<FlatBufferModel> FlatBufferModel::BuildFromFile(const char* filename,
                                                                ErrorReporter* error_reporter) {
  return VerifyAndBuildFromFile(filename, nullptr, error_reporter);
}

std::unique_ptr<FlatBufferModel> FlatBufferModel::VerifyAndBuildFromFile(
    const char* filename, TfLiteVerifier* extra_verifier, ErrorReporter* error_reporter) {
  // ReadWholeFile reports before any model exists, so the constructor's fallback for a null
  // reporter would come too late.
  if (error_reporter == nullptr) error_reporter = DefaultErrorReporter();
  size_t size = 0;
  char* data = ReadWholeFile(filename, &size, error_reporter);
  if (data == nullptr) return nullptr;
  // The same pointer is passed as the bytes and as the owned memory. Build takes ownership even
  // when it fails, so nothing is freed here.
  return Build(data, size, data, extra_verifier, error_reporter);
}

std::unique_ptr<FlatBufferModel> FlatBufferModel::BuildFromBuffer(const char* caller_owned_buffer,
                                                                  size_t buffer_size,
                                                                  ErrorReporter* error_reporter) {
  // The null `owned` leaves freeing to the caller; the second null skips the extra check.
  return Build(caller_owned_buffer, buffer_size, nullptr, nullptr, error_reporter);
}

std::unique_ptr<FlatBufferModel> FlatBufferModel::VerifyAndBuildFromBuffer(
    const char* caller_owned_buffer, size_t buffer_size, TfLiteVerifier* extra_verifier,
    ErrorReporter* error_reporter) {
  return Build(caller_owned_buffer, buffer_size, nullptr, extra_verifier, error_reporter);
}

}  // namespace impl
}  // namespace tflite
