// Seeds for the input-engine storage fuzzer: framed images written by the project's own
// writers, and UTF-8 texts with tags and varints.
#include <string>

#include "base/testing/seed_corpus.h"
#include "i18n/input/engine/lib/buffer_utils.h"
#include "i18n/input/engine/lib/memory_chunk.h"
#include "i18n/input/engine/lib/storage_persister.h"

namespace {

namespace bu = z18a_vuvir::engine::buffer_utils;
using z18a_vuvir::engine::MemoryChunk;
using z18a_vuvir::engine::MemoryChunkStoragePersister;

// Lays out "hello", the name, then the payload twice, first behind a 64-bit length and then bare,
// each part padded to 8 bytes. A 16-letter name and "12345" give 16 + 24 + 16 + 8 = 64 bytes.
std::string Image(const std::string& name, const std::string& payload) {
  MemoryChunk payload_chunk;
  MemoryChunkStoragePersister payload_sink(&payload_chunk);
  payload_sink.Append(payload.data(), payload.size());
  MemoryChunk image;
  MemoryChunkStoragePersister sink(&image);
  bu::PersistStringAligned("hello", 8, &sink);
  bu::PersistStringAligned(name, 8, &sink);
  bu::PersistMemoryChunkWith8BytesLengthHeaderAligned(payload_chunk, 8, &sink);
  bu::PersistAligned(payload.data(), payload.size(), 8, &sink);
  return std::string(reinterpret_cast<const char*>(image.GetConstBasePointer()),
                     static_cast<size_t>(image.GetSize()));
}

}  // namespace

void WriteSeeds(lexora::testing::SeedCorpus& corpus) {
  corpus.Add(Image("FixedPhraseTable", "12345"));
  corpus.Add(Image("DATrie", std::string(64, '\x80')));
  // The longest name a type-name reader accepts; the empty payload adds only its 8-byte zero
  // length.
  corpus.Add(Image(std::string(128, 'N'), ""));
  // After the tags, a Hangul syllable and a character beyond U+FFFF, the tail holds the varints
  // 150 and 4294967295.
  corpus.Add("{a}{b}\xed\x95\x9c\xf0\x9f\x98\x80 U+AC00 \x96\x01\xff\xff\xff\xff\x0f");
}
