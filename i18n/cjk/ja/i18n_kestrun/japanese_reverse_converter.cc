/*
 * Converts written text to its readings by running a tokenizer over a reverse dictionary codec.
 * Each conversion first derives constraints that keep runs of letters or digits whole, then asks
 * the tokenizer for the best path or for an iterator over several. The n-best overloads share
 * ForEachPath and differ only in what their visitor stores. Results are appended, so existing
 * entries of the output vectors stay.
 */
#include "i18n/cjk/ja/i18n_kestrun/japanese_reverse_converter.h"

#include <algorithm>

#include "i18n/cjk/ja/i18n_kestrun/base/util.h"
#include "i18n/cjk/ja/i18n_kestrun/tokenizer/reverse_codec.h"

namespace i18n_kestrun {
namespace {

using tokenizer::SegmentationConstraint;

std::string JoinReadings(const std::vector<tokenizer::Node>& words) {
  std::string reading;
  for (const tokenizer::Node& w : words) reading += w.reading;
  return reading;
}

std::unique_ptr<tokenizer::ReverseDictionaryCodec> NewCodec() {
  return std::make_unique<tokenizer::ReverseDictionaryCodec>();
}

}  // namespace

JapaneseReverseConverterImpl::JapaneseReverseConverterImpl(
    const tokenizer::EmbeddedDataSet& dataset)
    : tokenizer_(std::make_unique<tokenizer::JapaneseTokenizer>(dataset, NewCodec())) {}

JapaneseReverseConverterImpl::JapaneseReverseConverterImpl(const std::string& dataset_filename)
    : tokenizer_(std::make_unique<tokenizer::JapaneseTokenizer>(dataset_filename, NewCodec())) {}

JapaneseReverseConverterImpl::JapaneseReverseConverterImpl(const char* serialized_dataset,
                                                           size_t size)
    : tokenizer_(
          std::make_unique<tokenizer::JapaneseTokenizer>(serialized_dataset, size, NewCodec())) {}

bool JapaneseReverseConverterImpl::CreateConstraintForConsecutiveAlphanumeric(
    std::string_view text, std::vector<SegmentationConstraint>* constraints) {
  // This start value matches neither NUMBER nor ALPHABET, so the first character never gets a
  // constraint.
  Util::ScriptType prev = Util::SCRIPT_TYPE_SIZE;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t length = 0;
    const char32_t c = Util::UTF8ToUCS4(text.data() + pos, text.data() + text.size(), &length);
    if (length == 0) return false;
    const Util::ScriptType type = Util::GetScriptType(c);
    // Forbids a boundary between neighbours of the same type only. For "ab12" the constraints are
    // at byte offsets 1 and 3, so a split at 2, between letters and digits, remains possible.
    if ((prev == Util::NUMBER || prev == Util::ALPHABET) && type == prev) {
      SegmentationConstraint constraint;
      constraint.type = SegmentationConstraint::kNoBoundary;
      constraint.position = pos;
      constraints->push_back(std::move(constraint));
    }
    prev = type;
    pos += length;
  }
  return true;
}

bool JapaneseReverseConverterImpl::ReverseConvert(std::string_view text,
                                                  std::vector<std::string>* readings) const {
  std::vector<SegmentationConstraint> constraints;
  CreateConstraintForConsecutiveAlphanumeric(text, &constraints);
  std::vector<tokenizer::Node> words;
  if (!tokenizer_->Parse(text, constraints, &words)) return false;
  readings->push_back(JoinReadings(words));
  return true;
}

// Visits at most n paths in iterator order and returns true when it reaches the limit or has
// visited at least one. With n = 3 and two paths it visits both and returns true; with no path it
// returns false. The words vector is reused between paths, so a visitor must copy what it keeps.
template <typename Visit>
bool JapaneseReverseConverterImpl::ForEachPath(std::string_view text, int n, Visit visit) const {
  std::vector<SegmentationConstraint> constraints;
  CreateConstraintForConsecutiveAlphanumeric(text, &constraints);
  std::unique_ptr<tokenizer::BestPathIterator> it = tokenizer_->ParseNBest(text, constraints);
  if (it == nullptr) return false;
  // A negative n counts as zero. The limit is tested before Get(), so in that case an existing
  // path gives true with nothing visited.
  const int limit = std::max(n, 0);
  int i = 0;
  std::vector<tokenizer::Node> words;
  while (!it->Done()) {
    if (i == limit) return true;
    it->Get(&words);
    visit(words, it->cost());
    it->Next();
    ++i;
  }
  return i > 0;
}

bool JapaneseReverseConverterImpl::ReverseConvert(std::string_view text, int n,
                                                  std::vector<std::string>* readings) const {
  return ForEachPath(text, n, [readings](const std::vector<tokenizer::Node>& words, int) {
    readings->push_back(JoinReadings(words));
  });
}

bool JapaneseReverseConverterImpl::ReverseConvert(
    std::string_view text, int n,
    std::vector<std::pair<std::string, int>>* readings_with_costs) const {
  return ForEachPath(text, n,
                     [readings_with_costs](const std::vector<tokenizer::Node>& words, int cost) {
                       readings_with_costs->emplace_back(JoinReadings(words), cost);
                     });
}

bool JapaneseReverseConverterImpl::ReverseConvertToSegments(
    std::string_view text, int n, std::vector<std::vector<ResultSegment>>* paths) const {
  // Serves only as a check: text with an undecodable character is rejected before parsing.
  // ForEachPath builds its own constraints, so this list is dropped.
  std::vector<SegmentationConstraint> unused;
  if (!CreateConstraintForConsecutiveAlphanumeric(text, &unused)) return false;
  return ForEachPath(text, n, [paths](const std::vector<tokenizer::Node>& words, int) {
    std::vector<ResultSegment> path;
    path.reserve(words.size());
    for (const tokenizer::Node& w : words) {
      // Copies the fields out of the node, as the visitor sees the words only by const reference
      // and the next path overwrites them.
      path.push_back({w.reading, w.surface, w.left_pos, w.right_pos, w.lid, w.rid});
    }
    paths->push_back(std::move(path));
  });
}

bool JapaneseReverseConverterImpl::ReverseConvertToSegments(
    std::string_view text, std::vector<std::vector<ResultSegment>>* paths) const {
  // Yields one entry in paths, holding the segments of the first path, when the text can be
  // parsed.
  return ReverseConvertToSegments(text, 1, paths);
}

}  // namespace i18n_kestrun
