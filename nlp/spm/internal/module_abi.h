// The C interface between the SentencePiece module (a shared library loaded with its own
// symbol scope) and the code that loads it. Plain C types only: no C++ object, and above
// all no protobuf type, crosses it. Internal to nlp/spm/.
#ifndef LEXORA_NLP_SPM_INTERNAL_MODULE_ABI_H_
#define LEXORA_NLP_SPM_INTERNAL_MODULE_ABI_H_

#include <stddef.h>
#include <stdint.h>

extern "C" {

// Receives bytes (a message, a model, a text); valid for the call only.
typedef void (*LexoraSpmBytesSink)(void* context, const char* data, size_t size);
// Receives one piece of an encoding, with its id and the byte range it covers.
typedef void (*LexoraSpmPieceSink)(void* context, const char* piece, size_t size, uint32_t id,
                                   uint32_t begin, uint32_t end);
// Receives one piece of a decoding: the piece, the text it decodes to, and its id.
typedef void (*LexoraSpmDecodedPieceSink)(void* context, const char* piece, size_t piece_size,
                                          const char* surface, size_t surface_size, uint32_t id);

// Every function that can fail returns 1 on success and 0 after handing its message to
// the error sink.
struct LexoraSpmApi {
  int abi_version;
  void* (*create)(void);
  void (*destroy)(void* processor);
  int (*load_serialized)(void* processor, const char* data, size_t size,
                         LexoraSpmBytesSink error, void* error_context);
  int (*load_file)(void* processor, const char* path, LexoraSpmBytesSink error,
                   void* error_context);
  // sample != 0: sampled encoding with nbest_size and alpha.
  int (*encode)(const void* processor, const char* text, size_t size, int sample,
                int nbest_size, float alpha, LexoraSpmPieceSink pieces, void* pieces_context,
                LexoraSpmBytesSink error, void* error_context);
  int (*decode)(const void* processor, const char* const* pieces, const size_t* sizes,
                size_t count, LexoraSpmBytesSink text, void* text_context,
                LexoraSpmBytesSink error, void* error_context);
  void (*serialized_model)(const void* processor, LexoraSpmBytesSink out, void* context);
  int (*piece_size)(const void* processor);
  int (*piece_to_id)(const void* processor, const char* piece, size_t size);
  void (*id_to_piece)(const void* processor, int id, LexoraSpmBytesSink out, void* context);
  // Options applied to every later encoding ("eos", "bos", "reverse", joined by ":").
  int (*set_encode_extra_options)(void* processor, const char* options, size_t size,
                                  LexoraSpmBytesSink error, void* error_context);
  // Ids back into pieces and the text each decodes to.
  int (*decode_ids)(const void* processor, const int* ids, size_t count,
                    LexoraSpmDecodedPieceSink pieces, void* pieces_context,
                    LexoraSpmBytesSink error, void* error_context);
  // The model's special ids; -1 when the model has no such piece.
  int (*unk_id)(const void* processor);
  int (*eos_id)(const void* processor);
};

#define LEXORA_SPM_ABI_VERSION 2
#define LEXORA_SPM_API_SYMBOL "lexora_spm_api"
typedef const LexoraSpmApi* (*LexoraSpmApiFunction)(void);

// The test-only trainer module: trains on `count` sentences with SentencePiece's command-line
// style `args` and hands the serialized model to `model`.
#define LEXORA_SPM_TRAIN_SYMBOL "lexora_spm_train"
typedef int (*LexoraSpmTrainFunction)(const char* args, const char* const* sentences,
                                      const size_t* sizes, size_t count,
                                      LexoraSpmBytesSink model, void* model_context,
                                      LexoraSpmBytesSink error, void* error_context);
}

#endif  // LEXORA_NLP_SPM_INTERNAL_MODULE_ABI_H_
