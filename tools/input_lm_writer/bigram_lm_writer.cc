/*
 * Serialises numbered n-gram models into binary blobs of little-endian integers and one-byte
 * quantised costs. CodesOf gathers the codes by word id, and the bigram writers lay them out
 * either as successor lists or as a full matrix, each after the word id table.
 * WriteClassNGramModel puts a class map in front of the list form, while WriteDoubleLevelModel and
 * WriteComposedModel wrap finished blobs in containers. WriteBlobOfKind picks a writer by name and
 * captures its output in memory, giving the bytes such containers take.
 */
#include "tools/input_lm_writer/bigram_lm_writer.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"
#include "i18n/input/engine/hmm/internal/storage/bigram_model_reader.h"
#include "i18n/input/engine/hmm/internal/storage/class_ngram_model_metadata.pb.h"
#include "i18n/input/engine/hmm/internal/storage/quantizer.h"
#include "i18n/input/engine/hmm/internal/storage/storage_utils.h"
#include "i18n/input/engine/lib/buffer_utils.h"

namespace lexora::input_lm_writer {
namespace {

namespace engine = z18a_vuvir::engine;
using engine::hmm::WordIDTable;

// The highest value a code byte can hold. It stands as the cost of words and pairs the list does
// not give.
constexpr uint8_t kMaxCode = 255;

// Turns a log10 value into a natural-log cost and then into a byte: -1 becomes a cost of about
// 2.3026 before it is encoded. One quantizer serves every call.
uint8_t CodeOf(float log10_value) {
  static const engine::hmm::Quantizer quantizer;
  return static_cast<uint8_t>(quantizer.Encode(CostOfLog10(log10_value)));
}

// Low byte first, so 0x1234 is written as 34 12. Bits above the sixteenth are dropped, so callers
// must make sure the value fits.
void PutU16(std::string* out, uint32_t v) {
  out->push_back(static_cast<char>(v & 0xFF));
  out->push_back(static_cast<char>(v >> 8 & 0xFF));
}

void PutU32(std::string* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>(v >> (8 * i) & 0xFF));
}

// Pads with zeros by the string's own length, 21 bytes growing to 24. The result is aligned in the
// output only if the string itself starts at a multiple of 8.
void Pad8(std::string* out) { out->append(engine::buffer_utils::PaddingOf(out->size(), 8), '\0'); }

// Empty bytes count as written without `out` being called.
absl::Status Append(const std::string& bytes, engine::StoragePersisterInterface* out) {
  if (!bytes.empty() && !out->Append(bytes.data(), bytes.size())) {
    return absl::InternalError("the blob is not written");
  }
  return absl::OkStatus();
}

absl::Status PersistTable(const WordIDTable& table, engine::StoragePersisterInterface* out) {
  if (!engine::storage_utils::PersistModelAligned(table, 8, out)) {
    return absl::InternalError("the word id table is not written");
  }
  return absl::OkStatus();
}

// The unigram and backoff codes of the listed words, and the bigram codes by pair.
struct Codes {
  absl::flat_hash_map<uint32_t, std::pair<uint8_t, uint8_t>> unigrams;  // id -> (cost, backoff)
  // The ordered map yields pairs by first id and then second, so the successor lists built from it
  // come out sorted by second id.
  std::map<std::pair<uint32_t, uint32_t>, uint8_t> bigrams;
};

// ids[k][i] must number the same n-gram as ngrams[k][i], since the two are walked by one index.
// Orders above two and the backoffs of bigrams are not used, and a repeated id or pair keeps its
// last code.
Codes CodesOf(const NumberedModel& model) {
  Codes codes;
  for (size_t i = 0; i < model.ids[0].size(); ++i) {
    const ArpaNGram& g = model.model->ngrams[0][i];
    codes.unigrams[model.ids[0][i][0]] = {CodeOf(g.log10_prob), CodeOf(g.log10_backoff)};
  }
  if (model.ids.size() > 1) {
    for (size_t i = 0; i < model.ids[1].size(); ++i) {
      codes.bigrams[{model.ids[1][i][0], model.ids[1][i][1]}] =
          CodeOf(model.model->ngrams[1][i].log10_prob);
    }
  }
  return codes;
}

// Ids 0 to the last id of a word or a class.
uint32_t IdCount(const NumberedModel& model) {
  // Class ids follow directly after the word ids: a last word id of 99 and 5 classes give 105 ids,
  // 0 to 104.
  const uint32_t max_term = model.table.GetSpecialWordID(WordIDTable::MaxTermID);
  return max_term + 1 + model.class_count;
}

// Runs a writer against a memory sink and copies the bytes out, since the chunk is gone once this
// returns. The string is returned even when the writer fails, so `status` must be looked at first.
std::string BlobOf(const std::function<absl::Status(engine::StoragePersisterInterface*)>& write,
                   absl::Status* status) {
  engine::MemoryChunk chunk;
  engine::MemoryChunkStoragePersister sink(&chunk);
  *status = write(&sink);
  return std::string(reinterpret_cast<const char*>(chunk.GetConstBasePointer()),
                     static_cast<size_t>(chunk.GetSize()));
}

}  // namespace

absl::StatusOr<std::vector<WordClass>> ParseWordClasses(std::string_view text) {
  std::vector<WordClass> classes;
  int line_number = 0;
  for (absl::string_view line : absl::StrSplit(absl::string_view(text.data(), text.size()), '\n')) {
    ++line_number;
    const std::vector<absl::string_view> fields =
        absl::StrSplit(line, absl::ByAnyChar(" \t\r"), absl::SkipEmpty());
    if (fields.empty()) continue;
    WordClass c;
    // The index is limited to 11 bits, 0 to 2047. This bound lets WriteClassNGramModel store its
    // negative in 16 bits without loss.
    if (fields.size() != 3 || !absl::SimpleAtoi(fields[1], &c.class_index) ||
        c.class_index > 0x7FF || !absl::SimpleAtof(fields[2], &c.log10_prob)) {
      return absl::InvalidArgumentError(
          absl::StrCat("line ", line_number, " is no \"word class log10-probability\" line"));
    }
    c.word = std::string(fields[0]);
    classes.push_back(std::move(c));
  }
  return classes;
}

// Layout after the table: the id count, one list end per id, the unknown word's cost and a zero
// byte, all unigram costs, all backoffs, the second ids, their codes, padding and the magic
// number. With 4 ids and 3 bigrams that is 4 + 16 + 2 + 8 + 6 + 3 = 39 bytes, padded to 40, then 8
// more.
absl::Status WriteBigramModel(const NumberedModel& model,
                              engine::StoragePersisterInterface* out) {
  const Codes codes = CodesOf(model);
  const uint32_t n = IdCount(model);
  const uint32_t unk = model.table.GetSpecialWordID(WordIDTable::UnkID);
  std::string data;
  PutU32(&data, n);
  std::vector<std::vector<std::pair<uint32_t, uint8_t>>> successors(n);
  for (const auto& [pair, code] : codes.bigrams) {
    // PutU16 would silently cut a larger id down to another word's. The check runs before anything
    // goes to `out`, so a refused model leaves no partial output.
    if (pair.second > 0xFFFF) {
      return absl::InvalidArgumentError(
          absl::StrCat("the second word id ", pair.second, " does not fit 16 bits"));
    }
    if (pair.first < n) successors[pair.first].emplace_back(pair.second, code);
  }
  // Running totals: lists of 2, 0 and 1 successors give ends 2, 2 and 3. A list starts where the
  // one before it ends, and an empty one repeats that end.
  uint32_t end = 0;
  for (const auto& list : successors) {
    end += static_cast<uint32_t>(list.size());
    PutU32(&data, end);
  }
  auto unigram = codes.unigrams.find(unk);
  data.push_back(static_cast<char>(unigram == codes.unigrams.end() ? kMaxCode : unigram->second.first));
  // The zero byte keeps the 16-bit second ids further on at an even offset.
  data.push_back('\0');
  for (int part = 0; part < 2; ++part) {
    for (uint32_t id = 0; id < n; ++id) {
      auto it = codes.unigrams.find(id);
      // Ids without a unigram, class ids among them, get the highest cost and a zero backoff code.
      const uint8_t code = it == codes.unigrams.end()   ? (part == 0 ? kMaxCode : 0)
                           : part == 0 ? it->second.first
                                       : it->second.second;
      data.push_back(static_cast<char>(code));
    }
  }
  // Ids and codes are written in two passes over the same lists, so the k-th code belongs to the
  // k-th id and one end table serves both.
  for (const auto& list : successors) {
    for (const auto& [second, code] : list) PutU16(&data, second);
  }
  for (const auto& list : successors) {
    for (const auto& [second, code] : list) data.push_back(static_cast<char>(code));
  }
  Pad8(&data);
  // The magic number comes last, after the padding, so it ends the blob at a multiple of 8 from
  // the start of `data`.
  for (int i = 0; i < 8; ++i) {
    data.push_back(static_cast<char>(engine::hmm::kBigramModelMagic >> (8 * i) & 0xFF));
  }
  if (absl::Status s = PersistTable(model.table, out); !s.ok()) return s;
  return Append(data, out);
}

absl::Status WriteArrayBigramModel(const NumberedModel& model,
                                   engine::StoragePersisterInterface* out) {
  const uint32_t max_term = model.table.GetSpecialWordID(WordIDTable::MaxTermID);
  // Ids serve directly as row and column numbers, so the words must fill 0 to vocabulary - 1 with
  // nothing set aside before them.
  if (max_term + 1 != model.vocabulary) {
    return absl::InvalidArgumentError("an array bigram numbers its words from 0");
  }
  const Codes codes = CodesOf(model);
  const uint64_t v = model.vocabulary;
  // There are v rows of v bigram costs, then a row of unigram costs and a row of backoffs. With v
  // = 3 that is 15 bytes: the pair (1, 2) sits at 5, the cost of id 2 at 11 and its backoff at 14.
  // Every cell starts as 255.
  std::string data(v * (v + 2), static_cast<char>(kMaxCode));
  for (const auto& [pair, code] : codes.bigrams) {
    // Listed codes are held to 254, so that 255 in a cell can only mean that the list has no such
    // entry.
    data[pair.first * v + pair.second] = static_cast<char>(std::min<uint8_t>(code, kMaxCode - 1));
  }
  for (const auto& [id, unigram] : codes.unigrams) {
    if (id >= v) continue;
    data[v * v + id] = static_cast<char>(std::min<uint8_t>(unigram.first, kMaxCode - 1));
    data[v * v + v + id] = static_cast<char>(std::min<uint8_t>(unigram.second, kMaxCode - 1));
  }
  if (absl::Status s = PersistTable(model.table, out); !s.ok()) return s;
  return Append(data, out);
}

absl::Status WriteClassNGramModel(const NumberedModel& model, std::span<const WordClass> classes,
                                  engine::StoragePersisterInterface* out) {
  // The first word class id asked for below belongs to a table numbered with word classes, which
  // is told here by its eight special ids.
  if (model.table.special_id_count() != 8) {
    return absl::InvalidArgumentError("a class model's words are numbered with word classes");
  }
  const uint32_t v = model.table.GetSpecialWordID(WordIDTable::MaxTermID);
  const uint32_t first = model.table.GetSpecialWordID(WordIDTable::FirstWordClassID);
  // One slot for each id from 0 to v. The sum is made in 64 bits so that it cannot wrap. Words the
  // class map leaves out keep class 0 and the highest cost.
  std::vector<uint32_t> index(uint64_t{v} + 1, 0);
  std::vector<uint8_t> in_class(uint64_t{v} + 1, kMaxCode);
  for (const WordClass& c : classes) {
    const uint32_t id = model.table.GetWordId(c.word);
    // Such an id has no slot in the two arrays. If a word is listed twice, its later line wins.
    if (id > v) {
      return absl::InvalidArgumentError(absl::StrCat("the class map's word \"", c.word,
                                                     "\" is not in the list"));
    }
    index[id] = c.class_index;
    in_class[id] = CodeOf(c.log10_prob);
  }
  engine::hmm::proto::ClassNGramModelMetadata metadata;
  metadata.set_internal_model_type("ClassBigramModel");
  std::string map;
  PutU32(&map, v);
  PutU32(&map, first);
  PutU32(&map, model.class_count);
  // Class indices are stored negated in two's complement: class 5 becomes 0xFFFB, and class 0
  // stays 0.
  for (uint32_t k : index) PutU16(&map, static_cast<uint16_t>(-static_cast<int32_t>(k)));
  for (uint8_t code : in_class) map.push_back(static_cast<char>(code));
  Pad8(&map);
  if (!engine::buffer_utils::PersistStringAligned(metadata.SerializeAsString(), 8, out)) {
    return absl::InternalError("the metadata is not written");
  }
  if (absl::Status s = Append(map, out); !s.ok()) return s;
  return WriteBigramModel(model, out);
}

absl::Status WriteDoubleLevelModel(
    const engine::hmm::proto::DoubleLevelLanguageModelParams& params, std::string_view high_blob,
    std::string_view low_blob, engine::StoragePersisterInterface* out) {
  namespace bu = engine::buffer_utils;
  if (!bu::PersistStringAligned(params.SerializeAsString(), 8, out)) {
    return absl::InternalError("the params are not written");
  }
  // The high model is written before the low one, and nothing but this order tells them apart. An
  // empty blob is still written, as an empty chunk with its length header, so both places are
  // always filled.
  for (std::string_view blob : {high_blob, low_blob}) {
    engine::MemoryChunk chunk;
    if (!blob.empty() && chunk.Resize(blob.size())) {
      std::memcpy(chunk.GetBasePointer(), blob.data(), blob.size());
    }
    if (!bu::PersistMemoryChunkWith8BytesLengthHeaderAligned(chunk, 8, out)) {
      return absl::InternalError("a sub-model is not written");
    }
  }
  return absl::OkStatus();
}

absl::Status WriteComposedModel(const ComposedPart& main, std::span<const ComposedPart> ancillary,
                                engine::StoragePersisterInterface* out) {
  // The main part must come first, since its header record is the shorter one and is told by index
  // 0.
  std::vector<const ComposedPart*> parts = {&main};
  for (const ComposedPart& part : ancillary) parts.push_back(&part);
  std::string header;
  PutU32(&header, static_cast<uint32_t>(ancillary.size()));
  std::string body;
  // The header holds the ancillary count, two numbers for the main part and five for each
  // ancillary one. Two ancillary parts make 4 * 13 = 52 bytes, padded to 56, which is where the
  // first part begins.
  size_t offset = 4 * (3 + 5 * ancillary.size());
  offset += engine::buffer_utils::PaddingOf(offset, 8);
  for (size_t i = 0; i < parts.size(); ++i) {
    std::string blob;
    // A named part is preceded by its name's length, the name and padding: "BigramModelReader"
    // takes 4 + 17 = 21 bytes, padded to 24. A part without a name is stored as its bare blob.
    if (!parts[i]->type_name.empty()) {
      PutU32(&blob, static_cast<uint32_t>(parts[i]->type_name.size()));
      blob += parts[i]->type_name;
      Pad8(&blob);
    }
    blob += parts[i]->blob;
    PutU32(&header, static_cast<uint32_t>(offset + body.size()));
    // The size covers the name prefix but not the padding added after the part. Offsets count from
    // the start of the header.
    PutU32(&header, static_cast<uint32_t>(blob.size()));
    if (i > 0) {
      PutU32(&header, parts[i]->first_word_id);
      PutU32(&header, parts[i]->last_word_id);
      PutU32(&header, parts[i]->class_token);
    }
    body += blob;
    Pad8(&body);
  }
  // Brings the header to the length already assumed in `offset`; without it every recorded offset
  // would be wrong.
  Pad8(&header);
  if (absl::Status s = Append(header, out); !s.ok()) return s;
  return Append(body, out);
}

// Kinds without a digit in the LOUDS family take the 32-bit width. An unknown kind gives an empty
// name, which WriteBlobOfKind uses to refuse it.
std::string TypeNameOfKind(std::string_view kind) {
  if (kind == "louds8") return ForwardTypeName(LabelWidth::k8);
  if (kind == "louds16") return ForwardTypeName(LabelWidth::k16);
  if (kind == "compact_louds") return ForwardTypeName(LabelWidth::k32);
  if (kind == "reverse8") return ReverseTypeName(LabelWidth::k8);
  if (kind == "reverse16") return ReverseTypeName(LabelWidth::k16);
  if (kind == "compact_reverse") return ReverseTypeName(LabelWidth::k32);
  if (kind == "bigram") return "BigramModelReader";
  if (kind == "class_bigram") return "ClassBigramModelReader";
  if (kind == "array_bigram") return "ArrayBigramModelReader";
  return "";
}

absl::StatusOr<std::string> WriteBlobOfKind(std::string_view kind, const NumberedModel& model,
                                            const WriterOptions& options) {
  absl::Status status;
  std::string blob = BlobOf(
      [&](engine::StoragePersisterInterface* out) -> absl::Status {
        const bool reverse = kind.find("reverse") != std::string_view::npos;
        // The width is read from the kind's name: "louds8" gives 8 bits, "reverse16" gives 16, and
        // a name with neither, such as "compact_louds", gives 32.
        const LabelWidth width = kind.find('8') != std::string_view::npos    ? LabelWidth::k8
                                 : kind.find("16") != std::string_view::npos ? LabelWidth::k16
                                                                             : LabelWidth::k32;
        // The bigram kinds must be handled before the last return. They have type names too, so
        // they would pass the check below and be written as LOUDS models.
        if (kind == "bigram" || kind == "class_bigram") return WriteBigramModel(model, out);
        if (kind == "array_bigram") return WriteArrayBigramModel(model, out);
        if (TypeNameOfKind(kind).empty()) {
          return absl::InvalidArgumentError(absl::StrCat("no blob kind ", std::string(kind)));
        }
        return reverse ? WriteLoudsReverseNgramModel(model, width, options, out)
                       : WriteLoudsNgramModel(model, width, options, out);
      },
      &status);
  if (!status.ok()) return status;
  return blob;
}

}  // namespace lexora::input_lm_writer
