// The only translation unit that includes SentencePiece's header. Built as a shared
// library that the engine opens with dlopen(RTLD_LOCAL | RTLD_DEEPBIND): Debian's
// SentencePiece carries a protobuf runtime of its own, which must not meet the system
// protobuf that the rest of the engine links.
#include <sentencepiece_processor.h>

#include <string>
#include <vector>

#include "nlp/spm/internal/module_abi.h"

// Exported by the library but not declared in its headers.
namespace sentencepiece::logging {
// Declared by hand, so the signature must stay that of the symbol the library exports: a changed
// parameter type gives another mangled name, which would not resolve.
void SetMinLogLevel(int v);
}  // namespace sentencepiece::logging

namespace {

using ::sentencepiece::SentencePieceProcessor;

// Passes the status text to the caller's sink as pointer and length. The bytes belong to a local
// string, so a sink must copy whatever it keeps before it returns.
void Fail(const sentencepiece::util::Status& status, LexoraSpmBytesSink error, void* context) {
  const std::string message = status.ToString();
  error(context, message.data(), message.size());
}

// The library logs to std::cerr. Under RTLD_DEEPBIND its references bind to the C++
// runtime's own stream objects, while the runtime initialises the executable's copies of
// them: any line it wrote would crash the process. So it writes none; its failures reach
// us as statuses.
void SilenceLibraryLog() {
  // The initialiser of a function-local static runs once, even when several threads create
  // processors at the same time; later calls find it done.
  static const bool silenced = [] {
    sentencepiece::logging::SetMinLogLevel(100);
    return true;
  }();
  (void)silenced;
}

// The log is silenced before the constructor runs, so no processor made here can be used while the
// library could still write a line. The caller owns the result and must return it through Destroy,
// which deletes it as the type allocated here.
void* Create() {
  SilenceLibraryLog();
  return new SentencePieceProcessor();
}

void Destroy(void* processor) { delete static_cast<SentencePieceProcessor*>(processor); }

// Turns the library's status into the 1 or 0 of the C interface. On 0 the error sink has already
// received the reason.
int LoadSerialized(void* processor, const char* data, size_t size, LexoraSpmBytesSink error,
                   void* error_context) {
  const auto status = static_cast<SentencePieceProcessor*>(processor)->LoadFromSerializedProto(
      std::string_view(data, size));
  if (!status.ok()) Fail(status, error, error_context);
  return status.ok() ? 1 : 0;
}

int LoadFile(void* processor, const char* path, LexoraSpmBytesSink error, void* error_context) {
  const auto status = static_cast<SentencePieceProcessor*>(processor)->Load(path);
  if (!status.ok()) Fail(status, error, error_context);
  return status.ok() ? 1 : 0;
}

// `nbest_size` and `alpha` count only when `sample` is nonzero. The whole result is gathered in
// `spt` before the first piece is delivered, so a failed call reaches the error sink and never the
// piece sink.
int Encode(const void* processor, const char* text, size_t size, int sample, int nbest_size,
           float alpha, LexoraSpmPieceSink pieces, void* pieces_context, LexoraSpmBytesSink error,
           void* error_context) {
  const auto* sp = static_cast<const SentencePieceProcessor*>(processor);
  sentencepiece::ImmutableSentencePieceText spt;
  const std::string_view input(text, size);
  const auto status = sample ? sp->SampleEncode(input, nbest_size, alpha, spt.mutable_proto())
                             : sp->Encode(input, spt.mutable_proto());
  if (!status.ok()) {
    Fail(status, error, error_context);
    return 0;
  }
  const size_t n = spt.pieces_size();
  for (size_t i = 0; i < n; ++i) {
    const auto piece = spt.pieces(static_cast<int>(i));
    // The text pointers lead into `spt`, which is destroyed on return, so the sink has to copy the
    // bytes during the call.
    pieces(pieces_context, piece.piece().data(), piece.piece().size(), piece.id(), piece.begin(),
           piece.end());
  }
  return 1;
}

int Decode(const void* processor, const char* const* pieces, const size_t* sizes, size_t count,
           LexoraSpmBytesSink text, void* text_context, LexoraSpmBytesSink error,
           void* error_context) {
  std::vector<std::string> list;
  list.reserve(count);
  // Copying by explicit length means the pieces need no terminator and may contain zero bytes.
  for (size_t i = 0; i < count; ++i) list.emplace_back(pieces[i], sizes[i]);
  std::string out;
  const auto status = static_cast<const SentencePieceProcessor*>(processor)->Decode(list, &out);
  if (!status.ok()) {
    Fail(status, error, error_context);
    return 0;
  }
  text(text_context, out.data(), out.size());
  return 1;
}

// There is no status here: the sink is called exactly once, with bytes that last only for that
// call.
void SerializedModel(const void* processor, LexoraSpmBytesSink out, void* context) {
  const std::string bytes =
      static_cast<const SentencePieceProcessor*>(processor)->serialized_model_proto();
  out(context, bytes.data(), bytes.size());
}

int PieceSize(const void* processor) {
  return static_cast<const SentencePieceProcessor*>(processor)->GetPieceSize();
}

int PieceToId(const void* processor, const char* piece, size_t size) {
  return static_cast<const SentencePieceProcessor*>(processor)->PieceToId(
      std::string_view(piece, size));
}

void IdToPiece(const void* processor, int id, LexoraSpmBytesSink out, void* context) {
  const auto* sp = static_cast<const SentencePieceProcessor*>(processor);
  // With n pieces the valid ids run from 0 to n - 1. For any other id the sink is not called, so a
  // caller that collects into an empty string is left with an empty string.
  if (id < 0 || id >= sp->GetPieceSize()) return;
  const std::string& piece = sp->IdToPiece(id);
  out(context, piece.data(), piece.size());
}

// Changes the processor itself, hence the non-const pointer: the options stay in force for later
// Encode calls.
int SetEncodeExtraOptions(void* processor, const char* options, size_t size,
                          LexoraSpmBytesSink error, void* error_context) {
  const auto status = static_cast<SentencePieceProcessor*>(processor)->SetEncodeExtraOptions(
      std::string_view(options, size));
  if (!status.ok()) Fail(status, error, error_context);
  return status.ok() ? 1 : 0;
}

// Where Decode yields one joined text, this reports piece by piece: the vocabulary piece, the
// surface text it stands for in the output, and the id. Nothing is delivered unless the whole list
// decodes.
int DecodeIds(const void* processor, const int* ids, size_t count,
              LexoraSpmDecodedPieceSink pieces, void* pieces_context, LexoraSpmBytesSink error,
              void* error_context) {
  const auto* sp = static_cast<const SentencePieceProcessor*>(processor);
  const std::vector<int> list(ids, ids + count);
  sentencepiece::ImmutableSentencePieceText spt;
  const auto status = sp->Decode(list, spt.mutable_proto());
  if (!status.ok()) {
    Fail(status, error, error_context);
    return 0;
  }
  const size_t n = spt.pieces_size();
  for (size_t i = 0; i < n; ++i) {
    const auto piece = spt.pieces(static_cast<int>(i));
    pieces(pieces_context, piece.piece().data(), piece.piece().size(), piece.surface().data(),
           piece.surface().size(), piece.id());
  }
  return 1;
}

int UnkId(const void* processor) {
  return static_cast<const SentencePieceProcessor*>(processor)->unk_id();
}

int EosId(const void* processor) {
  return static_cast<const SentencePieceProcessor*>(processor)->eos_id();
}

// Filled by position, so the order must be that of the fields of LexoraSpmApi. PieceSize, UnkId
// and EosId share one signature: swapping them would still compile and return wrong numbers.
constexpr LexoraSpmApi kApi = {
    LEXORA_SPM_ABI_VERSION, Create,    Destroy,   LoadSerialized,
    LoadFile,               Encode,    Decode,    SerializedModel,
    PieceSize,              PieceToId, IdToPiece, SetEncodeExtraOptions,
    DecodeIds,              UnkId,     EosId,
};

}  // namespace

// The way into the functions above, which have internal linkage and are reached through the table.
// C linkage keeps the name unmangled for a lookup by string. The table is static, so the pointer
// holds as long as the library stays loaded.
extern "C" __attribute__((visibility("default"))) const LexoraSpmApi* lexora_spm_api() {
  return &kApi;
}
