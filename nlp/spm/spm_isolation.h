// SentencePiece models behind an interface of standard C++ types only.
//
// Debian's SentencePiece carries a protobuf runtime of its own that breaks a process which
// also links the system protobuf, as the engine does. The library itself is therefore only
// reached through a shared module of ours, opened once per process with its own symbol
// scope (dlopen with RTLD_LOCAL | RTLD_DEEPBIND); nothing here exposes its types.
//
// Sanitizer builds, whose runtimes refuse RTLD_DEEPBIND, build the module without the
// sanitizers and open it in a link-map namespace of its own (dlmopen).
//
// Thread safety: a loaded Processor is immutable; Encode, SampleEncode and Decode may run
// on several threads at once (sampling draws from the library's own random source).
#ifndef LEXORA_NLP_SPM_SPM_ISOLATION_H_
#define LEXORA_NLP_SPM_SPM_ISOLATION_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace lexora::spm {

// The trainer's model type, field 3 of the trainer specification (field 2) of a serialized
// model; kUnknown when the model does not say.
enum class ModelType { kUnknown = 0, kUnigram = 1, kBpe = 2, kWord = 3, kChar = 4 };

struct Piece {
  std::string piece;
  uint32_t id = 0;
  // Byte range of the input text that the piece covers.
  uint32_t begin = 0;
  uint32_t end = 0;
};

struct DecodedPiece {
  std::string piece;
  // The text the piece decodes to (empty for control pieces such as "</s>").
  std::string surface;
  uint32_t id = 0;
};

// Whether the module can be used in this process; otherwise *error (when not null) says
// why. The first call opens the module.
bool Available(std::string* error = nullptr);

// ModelType of a serialized model, read from its wire form without the library.
ModelType ModelTypeOfSerializedModel(std::string_view serialized_model);

class Processor {
 public:
  // Null, with *error set, when the module is unavailable or the model does not load.
  // REQUIRES: error != nullptr.
  static std::unique_ptr<Processor> LoadFromFile(const std::string& path, std::string* error);
  static std::unique_ptr<Processor> LoadFromSerialized(std::string_view serialized_model,
                                                       std::string* error);
  // The refusals LoadFromSerialized makes before the library reads the model (its character
  // maps), without the module: a vocabulary checked when its package loads is read by the
  // library when a sentence first needs it. False with *error set when it is refused.
  static bool CheckSerialized(std::string_view serialized_model, std::string* error);

  ~Processor();
  Processor(const Processor&) = delete;
  Processor& operator=(const Processor&) = delete;

  // Replace *pieces; false with *error set on failure.
  // REQUIRES: pieces != nullptr, error != nullptr.
  bool Encode(std::string_view text, std::vector<Piece>* pieces, std::string* error) const;
  // nbest_size: 1 no sampling, negative no limit; alpha: smoothing (BPE: dropout rate).
  bool SampleEncode(std::string_view text, int nbest_size, float alpha,
                    std::vector<Piece>* pieces, std::string* error) const;
  bool Decode(const std::vector<std::string>& pieces, std::string* text,
              std::string* error) const;
  // Replaces *pieces by one entry per id. Ids outside the vocabulary are an error.
  bool DecodeIds(const std::vector<int>& ids, std::vector<DecodedPiece>* pieces,
                 std::string* error) const;

  // Options for every later encoding, such as "eos" (append the end-of-sentence piece) or
  // "bos:eos"; false with *error set for an unknown option. Not to be called while another
  // thread encodes.
  bool SetEncodeExtraOptions(std::string_view options, std::string* error);

  int GetPieceSize() const;
  // The unknown id for a piece the vocabulary lacks.
  int PieceToId(std::string_view piece) const;
  // "" for an id outside the vocabulary.
  std::string IdToPiece(int id) const;
  // The unknown and end-of-sentence ids; -1 when the model has no such piece.
  int UnkId() const;
  int EosId() const;

  ModelType model_type() const { return model_type_; }
  const std::string& serialized_model() const { return serialized_model_; }

 private:
  explicit Processor(void* handle) : handle_(handle) {}
  bool Finish(std::string* error);

  void* handle_;  // owned; destroyed through the module
  ModelType model_type_ = ModelType::kUnknown;
  std::string serialized_model_;
};

}  // namespace lexora::spm

#endif  // LEXORA_NLP_SPM_SPM_ISOLATION_H_
