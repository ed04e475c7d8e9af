/*
 * Makes model bytes for tests in two ways. TrainModel passes a corpus to the trainer module and
 * collects the serialized model through a byte sink. The other functions build a character map:
 * ChainCharsMap lays out the units with CharsMapUnit, CharsMap::Bytes flattens them, and
 * WithCharsMap appends the result to an already serialized model.
 */
#include "nlp/spm/spm_testing.h"

#include <dlfcn.h>

#include "nlp/spm/internal/module_abi.h"
#include "nlp/spm/internal/module_paths.h"
#include "nlp/spm/internal/open_module.h"

namespace lexora::spm::testing {
namespace {

// Serves as both model and error sink; `context` must be a std::string. It appends, so the target
// has to be empty beforehand.
void AppendBytes(void* context, const char* data, size_t size) {
  static_cast<std::string*>(context)->append(data, size);
}

}  // namespace

const std::vector<std::string>& TestCorpus() {
  static const auto* corpus = new std::vector<std::string>{
      "the colour of the sea is blue",
      "hello world",
      "the world is round and the sea is deep",
      "she travelled around the world",
      "we cancelled the meeting in the centre",
      "the theatre is near the centre of town",
      "a quick brown fox jumps over the lazy dog",
      "the dog sleeps in the sun",
      "hello again my old friend",
      "they organise a party every year",
      "the party was in the old town",
      "blue and green are colours",
      "the sun is bright today",
      "my friend has a brown dog",
      "we walk around the town every day",
      "the sea and the sun and the sand",
      "a round table in the old theatre",
      "every friend of mine is here",
      "the quick fox and the lazy dog",
      "deep blue sea under a bright sun",
  };
  return *corpus;
}

std::string TrainModel(std::string_view model_type, int vocab_size,
                       const std::vector<std::string>& corpus, std::string* error,
                       std::string_view extra_flags) {
  // Opened on the first call and never closed, so later calls reuse the handle.
  static void* handle = internal::OpenModule(internal::kBuiltTrainerModulePath);
  if (handle == nullptr) {
    *error = std::string("Could not open the trainer module: ") + dlerror();
    return "";
  }
  auto train = reinterpret_cast<LexoraSpmTrainFunction>(dlsym(handle, LEXORA_SPM_TRAIN_SYMBOL));
  if (train == nullptr) {
    *error = "The trainer module has no training function";
    return "";
  }
  // Without the hard limit, `vocab_size` is an upper bound, so a tiny corpus that cannot fill it
  // still trains.
  std::string args = "--model_type=" + std::string(model_type) +
                     " --vocab_size=" + std::to_string(vocab_size) +
                     " --hard_vocab_limit=false --num_threads=1 --character_coverage=1.0";
  if (!extra_flags.empty()) args += " " + std::string(extra_flags);
  // Parallel arrays of pointers into `corpus`; the strings must stay unchanged until `train`
  // returns.
  std::vector<const char*> data;
  std::vector<size_t> sizes;
  for (const std::string& line : corpus) {
    data.push_back(line.data());
    sizes.push_back(line.size());
  }
  std::string model;
  error->clear();
  if (!train(args.c_str(), data.data(), sizes.data(), corpus.size(), AppendBytes, &model,
             AppendBytes, error)) {
    return "";
  }
  return model;
}

std::string CharsMap::Bytes() const {
  std::string out;
  const auto put = [&](uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>(v >> shift));
  };
  // The size is in bytes, four to a unit: 1024 units give 4096, written as 00 10 00 00. A set
  // `trie_size` lets the header disagree with the units that follow.
  put(trie_size.value_or(static_cast<uint32_t>(units.size() * 4)));
  for (const uint32_t unit : units) put(unit);
  return out + texts;
}

// The label fills bits 0-7, the rule flag is bit 8, and the offset starts at bit 10, which leaves
// it 22 bits. CharsMapUnit(1, 256, false) is 0x40001.
uint32_t CharsMapUnit(uint32_t label, uint32_t offset, bool rule) {
  return offset << 10 | (rule ? 1u << 8 : 0u) | label;
}

CharsMap ChainCharsMap(int rules) {
  CharsMap map;
  // The explicit length keeps the zero byte that ends the text.
  map.texts = std::string("b\0", 2);
  map.units.resize(256 * static_cast<size_t>(rules + 2));
  // A walk asking for label c lands on index c of a block. Storing c ^ 1 there can never match:
  // index 0x61 holds 0x60.
  for (uint32_t i = 0; i < map.units.size(); ++i) map.units[i] = (i & 0xFF) ^ 1;
  map.units[0] = CharsMapUnit(1, 256, false);
  for (uint32_t k = 1; k <= static_cast<uint32_t>(rules); ++k) {
    const uint32_t edge = k * 256 + 'a';
    const uint32_t next = (k + 1) * 256;
    // Steps are taken by XOR, so the stored offset is edge ^ next. For k = 1, edge 353 and next
    // 512 give 865, and 353 ^ 865 is 512 again; the next "a" then leads to 512 ^ 97 = 609, the
    // edge of k = 2.
    map.units[edge] = CharsMapUnit('a', edge ^ next, true);
    map.units[next] = 1u << 31;  // the rule's text starts at byte 0
  }
  return map;
}

std::string WithCharsMap(std::string model, std::string_view map, bool denormalizer) {
  const auto put_length = [](std::string* out, size_t n) {
    // A protobuf varint: seven bits a byte, lowest first, the high bit set while more follow. 300
    // becomes AC 02.
    for (; n >= 0x80; n >>= 7) out->push_back(static_cast<char>(n | 0x80));
    out->push_back(static_cast<char>(n));
  };
  std::string spec = "\x12";  // precompiled_charsmap
  put_length(&spec, map.size());
  spec.append(map);
  // Tag bytes for length-delimited fields 3 (normalizer) and 5 (denormalizer): 3 << 3 | 2 is 0x1a.
  model.push_back(denormalizer ? '\x2a' : '\x1a');
  put_length(&model, spec.size());
  return model + spec;
}

}  // namespace lexora::spm::testing
