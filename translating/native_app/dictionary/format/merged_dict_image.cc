/*
 * Binds a package's segments to the pointers, sizes and lists that a translation in one direction
 * reads. BindSegments drops the previous bindings, then walks state->segments in order, passes
 * over those the direction does not need, validates the rest and files them by type and side. The
 * low bit of a segment's type tells its side, and src_side says which side is the source. Bound
 * areas point into the package's memory, which must outlive them; a translations table patched by
 * an update lives in the state itself. The accessors at the end pick encodings, word segments and
 * translations by the same low bit.
 */
#include "translating/native_app/dictionary/format/merged_dict_image.h"

#include <atomic>
#include <optional>
#include <string_view>
#include <utility>

#include "absl/strings/numbers.h"
#include "base/logging.h"
#include "base/strings.h"

namespace translating::native_app::mergeddict {
namespace {

constexpr std::string_view kCompoundSizePrefix = "length=";
constexpr uint32_t kCompoundBodyOffset = 16;

// Major in the high byte and minor in the low one, so that versions compare as plain numbers:
// major 2, minor 1 gives 0x0201, below 0x0300.
uint16_t Version(const SegmentHeaderFull& h) {
  return static_cast<uint16_t>(h.version_major << 8 | h.version_minor);
}

// BindSegments appends to these lists, so without the clearing a second bind would hold each
// segment twice, and a model absent from the new package would keep its old pointer. The inputs
// (segments, memory areas, file names, src_side) are left alone.
void ResetBindings(MergedDictImage* state) {
  state->src_encoding = EncodingSegmentAnchor();
  state->trg_encoding = EncodingSegmentAnchor();
  state->src_word_segments.clear();
  state->trg_segments.clear();
  state->trg_lm_segments.clear();
  state->translit_segments.clear();
  state->translates_segments.clear();
  state->updated_translates.clear();
  state->phrase_cost_map = nullptr;
  state->lm_data = nullptr;
  state->lm_size = 0;
  state->lm_version = 0;
  state->compound_splitter_data = nullptr;
  state->compound_splitter_size = 0;
  state->decoder_options_data = nullptr;
  state->decoder_options_size = 0;
  state->decoder_options_version = 0;
  state->reorder_model_data = nullptr;
  state->reorder_model_size = 0;
  state->dict_flags = 0;
  state->src_wpm_model_data = state->src_wpm_vocab_data = state->trg_wpm_vocab_data = nullptr;
  state->src_wpm_model_size = state->src_wpm_vocab_size = state->trg_wpm_vocab_size = 0;
  state->nmt_decoder_options_data = state->nmt_graph_data = nullptr;
  state->nmt_decoder_options_size = state->nmt_graph_size = 0;
}

// The body of a compound splitter segment: "length=<decimal>:" and then the model bytes.
void BindCompoundSplitter(const SegmentArea& s, MergedDictImage* state) {
  // Needs a segment of at least kCompoundBodyOffset bytes, as the subtraction below does not check
  // it.
  state->compound_splitter_data = s.segment + kCompoundBodyOffset;
  state->compound_splitter_size = s.length - kCompoundBodyOffset;
  const std::string_view body(reinterpret_cast<const char*>(state->compound_splitter_data),
                              state->compound_splitter_size);
  // A body shorter than the prefix yields a shorter view and simply compares unequal. On this and
  // the next failure the load goes on with size 0 but a non-null pointer, so a reader has to test
  // the size, not the pointer.
  if (body.substr(0, kCompoundSizePrefix.size()) != kCompoundSizePrefix) {
    LX_LOG(WARNING) << "Failed to load compound splitter model";
    state->compound_splitter_size = 0;
    return;
  }
  const std::string_view rest = body.substr(kCompoundSizePrefix.size());
  const size_t colon = rest.find(':');
  const std::string_view digits = rest.substr(0, colon);
  // For "length=5:abcdefg", rest is "5:abcdefg" (9 bytes) and the colon is at 1, so 7 bytes
  // follow; 5 fits, the model is "abcde" and the last two bytes are ignored. With no colon nothing
  // follows, and only a size of 0 is accepted.
  const size_t following = colon == std::string_view::npos ? 0 : rest.size() - colon - 1;
  uint32_t size = 0;
  // A size announcing more bytes than follow the ":" is refused, not clamped.
  if (!absl::SimpleAtoi(lexora::AsAbsl(digits), &size) || size > following) {
    LX_LOG(WARNING) << "Failed to parse compound splitter model size";
    state->compound_splitter_size = 0;
    return;
  }
  state->compound_splitter_data = reinterpret_cast<const uint8_t*>(rest.data()) +
                                  (colon == std::string_view::npos ? rest.size() : colon + 1);
  state->compound_splitter_size = size;
  LX_VLOG(1) << "Compound splitter model size: " << size;
}

// On failure the outputs keep their values and the caller gives up the whole load, unlike a bad
// compound splitter or an unusable update, which are passed over.
bool BindBlob(const SegmentArea& s, const uint8_t** data, uint64_t* size) {
  auto blob = GetSegmentBlob(s);
  if (!blob.ok()) {
    LX_LOG(ERROR) << blob.status().message();
    return false;
  }
  *data = blob->data();
  *size = blob->size();
  return true;
}

// Whether a load binds and reads the segment of type t on the source side or not: both
// sides' encodings and words; the source side's translations, their update, its decoder
// options and models; the target side's language model, phrases, n-grams and
// transliterations. The other direction's segments are neither read nor checked.
bool ReadsSegment(uint16_t t, bool source) {
  if (t == kSegEncoding || IsWordSegment(t)) return true;
  if (source) {
    // The ranges rely on the numeric order of the kSeg constants: a new type numbered inside one
    // is checked at load even if BindSegments has no case for it. A type outside them is skipped
    // before its checksum, so it cannot fail the load.
    return t == kSegTranslatesLangA || t == kSegTranslatesLangB ||
           (t >= kSegUpdateLangA && t <= kSegReorderModelLangB) ||
           (t >= kSegSrcWPMModelLangA && t <= kSegNMTGraphLangB);
  }
  return (t >= kSegTargetLangModelLangA && t <= kSegNgramsLangB) ||
         t == kSegTransliterationLangA || t == kSegTransliterationLangB;
}

}  // namespace

// Finds the file by address, with the end excluded. Without a recorded name it gives the
// zero-based index, such as "package file 1" for the second. An area outside the files, such as a
// patched translations table, gets the bare "package file".
std::string FileOfSegment(const MergedDictImage& state, const SegmentArea& segment) {
  for (size_t i = 0; i < state.memory_areas.size(); ++i) {
    const MemoryArea& file = state.memory_areas[i];
    if (segment.segment >= file.data && segment.segment < file.data + file.size) {
      return i < state.file_names.size() ? state.file_names[i]
                                         : "package file " + std::to_string(i);
    }
  }
  return "package file";
}

// The first call gives 1, and concurrent calls get different numbers. Relaxed order is enough
// because the counter publishes no other data.
uint64_t NewBindingGeneration() {
  static std::atomic<uint64_t> bindings{0};
  return bindings.fetch_add(1, std::memory_order_relaxed) + 1;
}

// Expects state->segments and src_side to be set. A false return leaves what was bound so far in
// place and the generation already changed, so the state is not to be used until a later bind
// succeeds.
bool BindSegments(MergedDictImage* state) {
  ResetBindings(state);
  state->generation = NewBindingGeneration();
  const uint32_t s = static_cast<uint32_t>(state->src_side);
  bool first_encoding = true;
  for (size_t i = 0; i < state->segments.size(); ++i) {
    const SegmentArea& seg = state->segments[i];
    const SegmentHeaderFull h = ReadSegmentHeader(seg);
    const uint16_t t = h.segment;
    const bool source = (t & 1) == s;
    if (!ReadsSegment(t, source)) continue;
    // The file checks read only the segments' headers: a segment's words are summed here,
    // with its tables' checks, which read a damaged segment safely, and before anything
    // else reads them; a wrong sum is the fault told, whatever the checks found.
    uint32_t sum = 0;
    // The sum of an intact segment is 0xFFFFFFFF. It starts at 0, so a sum that was not set counts
    // as a mismatch.
    const absl::Status valid = ValidateSummedSegment(seg, &sum);
    if (sum != 0xFFFFFFFF) {
      LX_LOG(ERROR) << FileOfSegment(*state, seg) << ": Segment " << i << ": Segment "
                    << SegmentTypeName(t) << " at file offset " << seg.offset
                    << ": checksum does not match";
      return false;
    }
    if (!valid.ok()) {
      LX_LOG(ERROR) << FileOfSegment(*state, seg) << ": Segment " << i << ": " << valid.message();
      return false;
    }
    // These types are handled the same way on both sides or before the sides part; the rest fall
    // through to the code below.
    switch (t) {
      case kSegEncoding: {
        const EncodingSegmentAnchor enc = EncodingSegmentToAnchor(seg);
        // Both encodings share one type, so their order and not the low bit tells the side: the
        // first is side 0's, the next side 1's. With src_side 1 the second therefore replaces the
        // source encoding and its flags, with src_side 0 the target's. A lone encoding serves both
        // sides.
        if (first_encoding) {
          state->src_encoding = state->trg_encoding = enc;
          state->dict_flags = enc.dict_flags & 3;
          first_encoding = false;
        } else if (s == 1) {
          state->src_encoding = enc;
          state->dict_flags = enc.dict_flags & 3;
        } else {
          state->trg_encoding = enc;
        }
        continue;
      }
      case kSegSharedWordsLangA:
      case kSegSharedWordsLangB:
      case kSegSourceOnlyWordsLangA:
      case kSegSourceOnlyWordsLangB:
      case kSegTargetOnlyWordsLangA:
      case kSegTargetOnlyWordsLangB:
        (source ? state->src_word_segments : state->trg_segments).push_back(seg);
        // The side alone decides the list, so a source side's target-only words land in
        // src_word_segments too. Package order is kept, and trg_segments also takes phrases and
        // n-grams as they come.
        continue;
      case kSegCompoundSplitterModelA:
      case kSegCompoundSplitterModelB:
        LX_VLOG(1) << "Found compound splitter model";
        if (source) BindCompoundSplitter(seg, state);
        continue;
      default:
        break;
    }
    if (!source) {
      if (t == kSegTargetLangModelLangA || t == kSegTargetLangModelLangB) {
        state->trg_lm_segments.push_back(seg);
        // With several language models the list keeps them all, while these three fields describe
        // the last one.
        state->lm_data = seg.segment + kModelBodyOffset;
        state->lm_size = seg.length - kModelBodyOffset;
        state->lm_version = Version(h);
      } else if (t == kSegPhrasesLangA || t == kSegPhrasesLangB) {
        state->trg_segments.push_back(seg);
        state->phrase_cost_map = seg.segment + kCostMapOffset;
      } else if (t == kSegNgramsLangA || t == kSegNgramsLangB) {
        state->trg_segments.push_back(seg);
      } else if (t == kSegTransliterationLangA || t == kSegTransliterationLangB) {
        state->translit_segments.push_back(seg);
      }
      continue;
    }
    switch (t) {
      case kSegTranslatesLangA:
      case kSegTranslatesLangB:
        state->translates_segments.push_back(seg);
        break;
      case kSegUpdateLangA:
      case kSegUpdateLangB: {
        // An update applies only if exactly one translations segment came before it in the
        // package; otherwise the load goes on with the tables as they are.
        if (state->translates_segments.size() != 1) break;  // ignored
        std::optional<std::vector<uint32_t>> patched =
            ApplyUpdate(state->translates_segments[0], seg);
        if (!patched.has_value()) break;  // ignored
        // The vector is moved into the state before the area is pointed at its buffer. Changing
        // updated_translates later, or copying the state and dropping the original, would leave
        // translates_segments[0] dangling.
        state->updated_translates = *std::move(patched);
        state->translates_segments[0] =
            SegmentArea{reinterpret_cast<const uint8_t*>(state->updated_translates.data()),
                        seg.length, seg.offset};
        break;
      }
      case kSegDecoderOptionsLangA:
      case kSegDecoderOptionsLangB:
        state->decoder_options_data = seg.segment + kModelBodyOffset;
        state->decoder_options_size = seg.length - kModelBodyOffset;
        state->decoder_options_version = Version(h);
        break;
      case kSegReorderModelLangA:
      case kSegReorderModelLangB:
        if (!BindBlob(seg, &state->reorder_model_data, &state->reorder_model_size)) return false;
        break;
      case kSegSrcWPMModelLangA:
      case kSegSrcWPMModelLangB:
        if (!BindBlob(seg, &state->src_wpm_model_data, &state->src_wpm_model_size)) return false;
        break;
      case kSegSrcWPMVocabLangA:
      case kSegSrcWPMVocabLangB:
        if (!BindBlob(seg, &state->src_wpm_vocab_data, &state->src_wpm_vocab_size)) return false;
        break;
      case kSegTrgWPMVocabLangA:
      case kSegTrgWPMVocabLangB:
        if (!BindBlob(seg, &state->trg_wpm_vocab_data, &state->trg_wpm_vocab_size)) return false;
        break;
      case kSegNMTDecOptionsLangA:
      case kSegNMTDecOptionsLangB:
        if (!BindBlob(seg, &state->nmt_decoder_options_data, &state->nmt_decoder_options_size)) {
          return false;
        }
        break;
      case kSegNMTGraphLangA:
      case kSegNMTGraphLangB:
        if (!BindBlob(seg, &state->nmt_graph_data, &state->nmt_graph_size)) return false;
        break;
      default:
        break;
    }
  }
  // Success does not mean that anything was bound: an empty segment list also ends here, with null
  // pointers and empty lists.
  return true;
}

// The encoding of the segment's own side; GetEncBA gives the opposite one. Both return references
// into the state, whose contents the next BindSegments replaces.
const EncodingSegmentAnchor& GetEncAB(const MergedDictImage& state, const SegmentArea& segment) {
  return (SegmentType(segment) & 1) == static_cast<uint32_t>(state.src_side) ? state.src_encoding
                                                                              : state.trg_encoding;
}

const EncodingSegmentAnchor& GetEncBA(const MergedDictImage& state, const SegmentArea& segment) {
  return (SegmentType(segment) & 1) == static_cast<uint32_t>(state.src_side) ? state.trg_encoding
                                                                              : state.src_encoding;
}

// Filters state.segments rather than the bound lists, so it serves either side whatever src_side
// is. A side other than 0 or 1 gives an empty result. The areas are copied, not the bytes they
// point to.
std::vector<SegmentArea> GetSrcDefVecAB(const MergedDictImage& state, int side) {
  std::vector<SegmentArea> out;
  for (const SegmentArea& s : state.segments) {
    const uint16_t t = SegmentType(s);
    if (t >= kSegSharedWordsLangA && t <= kSegSourceOnlyWordsLangB &&
        (t & 1) == static_cast<uint32_t>(side)) {
      out.push_back(s);
    }
  }
  return out;
}

// Shared words count as source and as target words, so such a segment is returned here and by
// GetSrcDefVecAB.
std::vector<SegmentArea> GetTargDefVecAB(const MergedDictImage& state, int side) {
  std::vector<SegmentArea> out;
  for (const SegmentArea& s : state.segments) {
    const uint16_t t = SegmentType(s);
    if ((t == kSegSharedWordsLangA || t == kSegSharedWordsLangB || t == kSegTargetOnlyWordsLangA ||
         t == kSegTargetOnlyWordsLangB) &&
        (t & 1) == static_cast<uint32_t>(side)) {
      out.push_back(s);
    }
  }
  return out;
}

// BindSegments lists translations of the source side only, so a segment of the target side gets
// null. A patched table has its type read from its own bytes, so it must keep the segment header.
// The pointer is into translates_segments and does not survive the next bind.
const SegmentArea* GetTransAB(const MergedDictImage& state, const SegmentArea& segment) {
  for (const SegmentArea& s : state.translates_segments) {
    if ((SegmentType(s) & 1) == (SegmentType(segment) & 1)) return &s;
  }
  return nullptr;
}

}  // namespace translating::native_app::mergeddict
