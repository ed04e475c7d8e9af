/*
 * Collects the translations of a source text under part-of-speech labels, from the merged
 * dictionary's packed records or from the offline dictionary, and romanises text token by token.
 * The merged route turns the text into a word number, that into a translation value, and follows
 * this through n-gram defaults to a Phrases record, whose lists it decodes. A miss on the way ends
 * the route with an empty lexicon. The state is only read.
 */
#include "translating/native_app/dictionary/merged_dict_lexicon.h"

#include <algorithm>
#include <vector>

#include "absl/strings/str_join.h"
#include "absl/strings/str_split.h"
#include "base/logging.h"
#include "base/strings.h"
#include "nlp/glossight/decoder/offline_decoder_base.h"
#include "translating/native_app/dictionary/merged_dict_encoding.h"
#include "translating/native_app/dictionary/merged_dict_lookup.h"
#include "translating/offline/caskhold/glossight_lang.h"

namespace translating::native_app::mergeddict {
namespace {

constexpr uint32_t kMaxLists = 4;  // the extra word describes four lists
constexpr char kHumanQualityLabel[] = "human_quality";
constexpr char kTransliterationTodo[] = "upp";

// The phrase in traditional script when a converter is given.
std::string TargetScript(const C2CConverter* to_traditional, std::string phrase) {
  if (to_traditional != nullptr) to_traditional->ConvertString(&phrase, kSimplifiedToTraditional);
  return phrase;
}

// One list: the words of a translation, a 0, then part-of-speech tag words.
void ApplyList(const MergedDictState& state, const C2CConverter* to_traditional,
               const std::vector<uint32_t>& numbers, LexiconMultimap* lexicon) {
  // The phrase grows up to the first 0 behind position 0; each later number that is not 0 is a tag
  // and files the finished phrase under its own label. So 7, 9, 0, 12, 13 stores the phrase of 7
  // and 9 twice, under the labels of 12 and 13, while a list without tags adds nothing.
  std::string phrase;
  bool tags = false;
  for (size_t k = 0; k < numbers.size(); ++k) {
    const uint32_t v = numbers[k];
    if (k > 0 && v == 0) {
      tags = true;
    } else if (tags) {
      lexicon->emplace(StripPos(TargNumToUTF8(state, v)), TargetScript(to_traditional, phrase));
    } else {
      if (!phrase.empty()) phrase.push_back(' ');
      phrase += TargNumToUTF8(state, v);
    }
  }
}

std::vector<uint32_t> ReadList(const BitArrayRef& bits, uint64_t* pos, uint32_t length,
                               uint32_t width) {
  std::vector<uint32_t> numbers;
  for (uint32_t i = 0; i < length; ++i) numbers.push_back(GetFieldIncr(bits, pos, width));
  return numbers;
}

}  // namespace

void GetLexicon(const MergedDictState& state, std::string_view text, std::string_view target_code,
                LexiconMultimap* lexicon) {
  lexicon->clear();
  const C2CConverter* to_traditional = nullptr;
  if (glossight::IsChineseTraditional(target_code)) {
    to_traditional = state.c2c_converter.get();
    if (to_traditional == nullptr) {
      LX_LOG(ERROR) << "No Chinese script converter: the lexicon stays in simplified script.";
    }
  }
  const std::string internal = UTF8ToInternal(state.src_encoding, text);
  if (internal == kBogusText || internal == kBogusCharacterSizeText) return;
  const uint32_t w = LookupSrc(state, internal);
  if (w <= 1) return;
  // The value carries a cost beside the number. Segments are found by number, so the mask comes
  // first.
  uint32_t f = GetTransTarget(state, w) & kTargetNumberMask;
  const SegmentArea* segment = FindContainingSegment(state.trg_segments, f);
  // Follow n-gram defaults; each step must leave the node, so a cycle ends the walk.
  for (size_t steps = 0; segment != nullptr && steps <= state.trg_segments.size() * 64; ++steps) {
    const uint16_t t = SegmentType(*segment);
    if (t != kSegNgramsLangA && t != kSegNgramsLangB) break;
    // A node's default may lead to another node, hence the loop. With three target segments the
    // step limit allows at most 193 rounds.
    f = GetNgramDefault(*segment, f) & kTargetNumberMask;
    segment = FindContainingSegment(state.trg_segments, f);
  }
  if (segment == nullptr) return;
  const uint16_t type = SegmentType(*segment);
  if (type != kSegPhrasesLangA && type != kSegPhrasesLangB) return;
  const GenericSegmentAnchor anchor = GenericSegToAnchor(*segment);
  const std::optional<SideTableEntry> run = SeekToNum(anchor, f);
  if (!run.has_value()) return;
  const BitWidths widths = UnpackBitWidths(anchor.bit_widths);
  const BitArrayRef bits = anchor.bit_array();
  // Records of a run are equally wide: number 12 in a run from 10 with 40-bit records starts at
  // off + 80. The product is taken in 64 bits because 32 could overflow.
  const uint64_t start = run->off + static_cast<uint64_t>(f - run->num) * run->wid;
  const uint64_t end = start + run->wid;
  uint64_t pos = start;
  const uint32_t ex = run->ex;
  if (ex != 0) {
    if (ex < 256) return;
    const uint32_t lists = std::min(ex >> 8, kMaxLists);
    // The deltas, one fewer than the lists, stand before the words and are read just to get past
    // them. With ex = 0x209 there are two lists: one delta is skipped, then the low bit pairs 01
    // and 10 give lengths 2 and 3.
    for (uint32_t k = 1; k < lists; ++k) GetFieldIncr(bits, &pos, widths.w[3]);
    for (uint32_t k = 0; k < std::max<uint32_t>(lists, 1); ++k) {
      const uint32_t length = ((ex >> (2 * k)) & 3) + 1;
      ApplyList(state, to_traditional, ReadList(bits, &pos, length, widths.w[1]), lexicon);
    }
    return;
  }
  // Here the lists follow one another, each led by its length, with a delta between two lists.
  // With widths of 3 (length), 12 (word) and 8 (delta) bits, a one-word list ends at bit 15 and a
  // two-word list after it at bit 50.
  while (pos < end) {
    const uint64_t before = pos;
    const uint32_t length = GetFieldIncr(bits, &pos, widths.w[4]);
    if (pos + static_cast<uint64_t>(length) * widths.w[1] > end) break;  // a damaged record
    ApplyList(state, to_traditional, ReadList(bits, &pos, length, widths.w[1]), lexicon);
    // The last list has no delta behind it. The second test ends the loop when zero widths let a
    // round read no bits.
    if (pos >= end || pos == before) break;
    GetFieldIncr(bits, &pos, widths.w[3]);
  }
}

LexiconMultimap GetLexiconFromOfflineDictionary(std::string_view text,
                                                const MergedDictState& state) {
  LexiconMultimap lexicon;
  if (state.offline_dictionary == nullptr) return lexicon;
  const translating::offline::dictionary::Dictionary& dictionary = *state.offline_dictionary;
  const auto result =
      dictionary.Lookup(PreprocessWithC2C(text, dictionary.GetSourceLanguage(), state));
  if (!result.ok()) {
    LX_LOG(ERROR) << result.status();
    return lexicon;
  }
  for (const auto& [label, translations] : *result) {
    if (label == kHumanQualityLabel) continue;  // the short-text answer, not a lexicon entry
    for (const std::string& t : translations) lexicon.emplace(label, t);
  }
  return lexicon;
}

std::string PreprocessAndTransliterateWithTranslitModel(
    const MergedDictState& state, std::string_view text, i18n::languages::Language language,
    std::string_view code, const translit::api::TranslitModel& romaniser) {
  std::string copy(text);
  if (glossight::IsChinese(code)) {
    if (state.c2c_converter == nullptr) {
      LX_LOG(ERROR) << "No Chinese script converter: " << code << " is transliterated as given.";
    } else {
      state.c2c_converter->ConvertString(&copy, kTraditionalToSimplified);
    }
  }
  // A missing converter merely leaves the script as it was, but without a pre-processor there are
  // no tokens to romanise.
  if (state.preprocessor == nullptr) {
    LX_LOG(ERROR) << "No pre-processor for transliteration.";
    return "";
  }
  const std::string preprocessed = OfflineDecoderBase::Preprocess(
      state.preprocessor.get(), language, kTransliterationTodo, copy);
  // The tokens point into preprocessed, which must outlive the join. Runs of blanks give no empty
  // tokens to the romaniser.
  const std::vector<absl::string_view> tokens =
      absl::StrSplit(preprocessed, absl::ByAnyChar(" \t"), absl::SkipEmpty());
  return absl::StrJoin(tokens, " ", [&](std::string* out, absl::string_view token) {
    out->append(romaniser.GetTransliteration(lexora::AsStd(token)));
  });
}

}  // namespace translating::native_app::mergeddict
