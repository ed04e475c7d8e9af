/*
 * Cuts segments into shorter ones so that each keeps within a token budget after an inner chain
 * has processed it. Initialize reads the options and either builds its own inner chain or leaves
 * it to Split to make one per call from the caller's component factory. Split takes the text of
 * each segment, has SplitSegment compute byte offsets for the cuts, on a thread pool if there is
 * one, and applies them once all texts have succeeded. SplitSegment packs whole words with
 * CombineTokensToSegment and halves a word that is too long by itself with SplitLongToken. Budgets
 * are counted on the chain's output, but cuts are made in the original text.
 */
#include "nlp/preproc/brevane/preproc_subsentence_splitter.h"

#include <algorithm>
#include <deque>
#include <optional>
#include <utility>

#include "absl/flags/flag.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_split.h"
#include "absl/synchronization/blocking_counter.h"
#include "base/logging.h"
#include "base/status.h"
#include "base/strings.h"
#include "nlp/components/component_utilities.h"
#include "nlp/preproc/internal/preproc_simple_options.h"
#include "nlp/preproc/internal/preproc_utilities.h"
#include "unicode/utf8.h"

// Read during Initialize, so a later change affects only splitters that are initialised
// afterwards.
ABSL_FLAG(int32_t, preproc_subsentence_splitter_thread_pool_size, 1,
          "Worker threads of each sub-sentence splitter; 1 or less splits on the caller's "
          "thread.");

namespace nlp {
namespace {

constexpr int32_t kNoLimit = std::numeric_limits<int32_t>::max();

// The whole value must be a number that fits 32 bits; "12x", an empty value or an overflow gives
// nullopt, which callers turn into an error with their own wording.
std::optional<int32_t> ParseInt(std::string_view value) {
  int32_t out = 0;
  if (!absl::SimpleAtoi(lexora::AsAbsl(value), &out)) return std::nullopt;
  return out;
}

using preproc_options::ParseBool;

// True for empty text as well. Only ASCII white space counts, so a text holding just a no-break
// space is not blank.
bool IsBlank(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  });
}

// Yields views into the text that join up to exactly that text, whatever its bytes. SplitLongToken
// relies on this when it adds up their sizes to find a cut.
std::vector<std::string_view> Utf8Characters(std::string_view text) {
  std::vector<std::string_view> out;
  const int32_t length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(text.data(), i, length, c);
    // U8_NEXT gives a negative value for an ill-formed sequence and may have moved past several
    // bytes. Stepping back to one byte after the start makes each bad byte its own item and always
    // moves forward.
    if (c < 0) i = start + 1;
    out.push_back(text.substr(start, i - start));
  }
  return out;
}

}  // namespace

PreprocSubSentenceSplitter::~PreprocSubSentenceSplitter() {
  thread_pool_.reset();  // the workers end before the chain they use
  brevane_.reset();
}

// Sets every option back to its default first, so that values from an earlier initialisation do
// not carry over. On an error some members are already changed, and the splitter should not be
// used until a call succeeds.
absl::Status PreprocSubSentenceSplitter::Initialize(std::string_view options) {
  mode_ = PREPROC_SPLIT;
  get_todo_from_options_ = true;
  skip_in_training_ = strict_ = false;
  max_length_ = kNoLimit;
  max_length_offset_ = predecessor_cost_offset_ = successor_cost_offset_ = 0;
  todo_.clear();
  brevane_.reset();
  ostrel_nn::BrevanePB config;
  BrevaneVariables variables;
  // Optional, so that an option given with an empty value can be told apart from one that was not
  // given.
  std::optional<std::string> spm_model, serialized_spm_model, wpm_model;
  bool todo_given = false;

  ComponentUtilities::OptionList parsed;
  LX_RETURN_IF_ERROR(ComponentUtilities::ParseOptionsString(options, &parsed));
  for (const auto& option : parsed) {
    // Named, not bound: clang 14 cannot capture structured bindings in lambdas.
    const std::string& key = option.first;
    const std::string& value = option.second;
    // Both helpers read the current value and put it between the caller's message, which ends in
    // an opening quote, and a closing quote. The output stays unchanged if parsing fails.
    const auto integer = [&](const char* message, int32_t* out) -> absl::Status {
      const std::optional<int32_t> n = ParseInt(value);
      if (!n) return absl::InvalidArgumentError(absl::StrCat(message, value, "'"));
      *out = *n;
      return absl::OkStatus();
    };
    const auto boolean = [&](const char* message, bool* out) -> absl::Status {
      const std::optional<bool> b = ParseBool(value);
      if (!b) return absl::InvalidArgumentError(absl::StrCat(message, value, "'"));
      *out = *b;
      return absl::OkStatus();
    };
    if (key == "epp_components") {
      absl::StatusOr<std::set<std::string>> specs = ComponentUtilities::GetComponentSpecs(value);
      if (!specs.ok()) return specs.status();
      // A repeated epp_components replaces the earlier one instead of adding to it. The
      // specifications come as a set, so duplicates are gone and they are added in sorted order.
      config.Clear();
      for (const std::string& spec : *specs) config.add_extended_preproc_components(spec);
    } else if (key == "todo") {
      todo_ = value;
      todo_given = true;
      // Naming a list or a model, even with an empty value, makes the splitter use its own chain
      // and list rather than those of the caller's options.
      get_todo_from_options_ = false;
    } else if (key == "max_length") {
      LX_RETURN_IF_ERROR(integer("Could not parse integer '", &max_length_));
      // A negative length means no limit. Zero is kept, and with the default offsets the checks
      // below refuse it.
      if (max_length_ < 0) max_length_ = kNoLimit;
    } else if (key == "max_length_offset") {
      LX_RETURN_IF_ERROR(integer("Could not parse integer '", &max_length_offset_));
    } else if (key == "predecessor_cost_offset") {
      LX_RETURN_IF_ERROR(integer("Could not parse integer value '", &predecessor_cost_offset_));
    } else if (key == "successor_cost_offset") {
      LX_RETURN_IF_ERROR(integer("Could not parse integer value '", &successor_cost_offset_));
    } else if (key == "strict") {
      LX_RETURN_IF_ERROR(boolean("Could not parse boolean '", &strict_));
    } else if (key == "skip_in_training") {
      LX_RETURN_IF_ERROR(boolean("Could not parse boolean value '", &skip_in_training_));
    } else if (key == "spm_model") {
      spm_model = value;
      get_todo_from_options_ = false;
    } else if (key == "serialized_spm_model") {
      serialized_spm_model = value;
      get_todo_from_options_ = false;
    } else if (key == "wpm_model") {
      wpm_model = value;
      get_todo_from_options_ = false;
    } else if (key == "brevane_map") {
      for (absl::string_view entry : absl::StrSplit(value, ',', absl::SkipEmpty())) {
        // Split at the first "=" only, so a value may itself contain "=": "a=b=c" sets a to "b=c".
        // An entry without "=" gets an empty value.
        std::pair<std::string, std::string> pair = absl::StrSplit(entry, absl::MaxSplits('=', 1));
        variables.emplace(std::move(pair));  // the first value of a name counts
      }
    } else if (key == "split_hierarchically") {
      // Packages name these options of older splitters; ignoring them is expected.
      LX_VLOG(1) << "Option '" << key << "' is ignored.";
    } else if (key == "get_todo_from_options") {
      LX_VLOG(1) << "Option '" << key
                      << "' is ignored. It will be true by default unless `todo`, `wpm_model`, "
                         "`spm_model`, or `serialized_spm_model` is explicitly provided.";
    } else {
      return absl::InvalidArgumentError(absl::StrCat("Unknown option '", key, "'"));
    }
  }

  // The components and variables collected above are used only in this mode. Otherwise Split makes
  // a chain from the factory in the caller's options.
  if (!get_todo_from_options_) {
    const bool has_spm = spm_model && !spm_model->empty();
    const bool has_serialized = serialized_spm_model && !serialized_spm_model->empty();
    const bool has_wpm = wpm_model && !wpm_model->empty();
    if (has_wpm && (has_spm || has_serialized)) {
      return absl::InvalidArgumentError(
          "Define spm model or wpm model at most once and exclusively.");
    }
    if (has_spm && has_serialized) {
      return absl::InvalidArgumentError(
          "Do not used both an spm model path and a serialized spm model.");
    }
    if (strict_ && !has_spm && !has_serialized && !has_wpm) {
      return absl::InvalidArgumentError(
          "You must define a sentence piece model or word piece model exclusively.");
    }
    const std::string strict = strict_ ? "1" : "0";
    const auto append_spm = [&] { todo_ = todo_.empty() ? "spm" : todo_ + ":spm"; };
    if (has_spm) {
      // The specification goes through the same variable substitution as the others, so a
      // "${name}" in the model path is replaced from brevane_map.
      config.add_extended_preproc_components(absl::StrCat(
          "PreprocSentencePieceModel/spm:strict=", strict, ":mode=annotate:model=", *spm_model));
      append_spm();
    } else if (has_serialized) {
      std::string bytes;
      // Decoding first rejects a malformed model here. The message gives only the length, as the
      // data itself can be very long.
      if (!lexora::Base32Unescape(*serialized_spm_model, &bytes)) {
        return absl::InvalidArgumentError(
            absl::StrCat("Could not decode serialized_model from base32 (",
                         serialized_spm_model->size(), " characters)"));
      }
      // Encoded again from the decoded bytes, and the length in the specification is that of this
      // new text, so the two always agree.
      const std::string base32 = lexora::Base32Encode(bytes);
      config.add_extended_preproc_components(
          absl::StrCat("PreprocSentencePieceModel/spm:strict=", strict,
                       ":mode=annotate:serialized_model=#BINDATA#", base32.size(), ":", base32));
      append_spm();
    } else if (has_wpm || !todo_given) {
      // These would name tokenizers that this build does not register: refuse them here
      // rather than fail when the inner chain is made.
      return absl::InvalidArgumentError(absl::StrCat(
          "The generated tokenizer ", has_wpm ? "PreprocWordPieceModel" : "PreprocUpp2Light",
          " is not available; name a tokenizer in epp_components and todo"));
    }
  }
  // At least one token must remain after the fixed offset: with max_length=10, an offset of 9
  // passes and 10 is refused.
  if (!(max_length_offset_ < max_length_)) {
    return absl::InvalidArgumentError(absl::StrCat(
        "The requested `max_length=", max_length_,
        "` budget is less than or equal to `max_length_offset=", max_length_offset_,
        "`. This can lead to wrong sub-sentence splits. ", "Please adjust your parameters."));
  }
  // Summed in 64 bits, because two large 32-bit costs could overflow. The sum is the charge for a
  // part with neighbours on both sides.
  if (!(static_cast<int64_t>(predecessor_cost_offset_) + successor_cost_offset_ < max_length_)) {
    return absl::InvalidArgumentError(absl::StrCat(
        "The requested `max_length=", max_length_, "` budget is lower ",
        "than the sum of the `predecessor_cost_offset=", predecessor_cost_offset_,
        "` and the `successor_cost_offset=", successor_cost_offset_,
        "`. This can lead to wrong sub-sentence ", "splits. Please adjust your parameters."));
  }
  if (!get_todo_from_options_) {
    // Create is used instead of the constructor so that a faulty component specification comes
    // back as a status and does not stop the program.
    absl::StatusOr<std::unique_ptr<BrevaneLight>> brevane =
        BrevaneLight::Create(config, variables, false, nullptr, {});
    if (!brevane.ok()) return brevane.status();
    brevane_ = *std::move(brevane);
  }
  LX_LOG(INFO) << "Final todo: " << todo_;
  const int32_t threads = absl::GetFlag(FLAGS_preproc_subsentence_splitter_thread_pool_size);
  thread_pool_.reset();
  // With one thread or fewer the pointer stays null, which Split takes as the sign to work on the
  // caller's thread.
  if (threads > 1) thread_pool_ = std::make_unique<lexora::ThreadPool>("subsplit", threads);
  return absl::OkStatus();
}

// Gives the operations the inner chain has to run to measure a text: the splitter's own list, or
// what follows this splitter in the caller's list.
absl::StatusOr<std::string> PreprocSubSentenceSplitter::GetToDo(
    const ExtendedPreprocOptions& options) const {
  if (!get_todo_from_options_) return todo_;
  const std::optional<std::string> todo = options.GetOption(ExtendedPreprocOptions::kPreprocTodo);
  if (!todo) {
    // Without strict, a missing list is the same as an empty one.
    if (strict_) {
      return absl::InvalidArgumentError(
          absl::StrCat("Could not find '", ExtendedPreprocOptions::kPreprocTodo, "' in options."));
    }
    return std::string();
  }
  const std::string own = GetShortName();
  const std::vector<std::string> names = absl::StrSplit(*todo, ':');
  const auto first = std::find(names.begin(), names.end(), own);
  if (first == names.end()) return *todo;
  std::vector<std::string> rest;
  for (auto it = first + 1; it != names.end(); ++it) {
    // Own names are left out everywhere, or the inner chain would run this splitter within itself.
    // If the splitter is called "s", the list "a:s:b:s:c" gives "b:c", and "a:s" gives an empty
    // list.
    if (*it != own) rest.push_back(*it);
  }
  return absl::StrJoin(rest, ":");
}

// Counts runs of characters between spaces: "a  b " has two. Other white space does not separate
// tokens.
int PreprocSubSentenceSplitter::GetNumTokens(std::string_view text) {
  int n = 0;
  for (absl::string_view piece : absl::StrSplit(lexora::AsAbsl(text), ' ', absl::SkipEmpty())) {
    (void)piece;
    ++n;
  }
  return n;
}

// Returns what is left for a part after the costs, and at least 1 on success. With a length of 10,
// an offset of 2 and a hopscot offset of 3 it gives 5.
absl::StatusOr<int> PreprocSubSentenceSplitter::Budget(const ExtendedPreprocOptions& options,
                                                       int offset) const {
  int64_t b = max_length_;
  // A non-empty budget in the caller's options replaces max_length, so it can be smaller than the
  // value Initialize checked; that is why the comparison is made again below for each call.
  if (const std::optional<std::string> budget = options.GetOption(ExtendedPreprocOptions::kBudget);
      budget && !budget->empty()) {
    const std::optional<int32_t> n = ParseInt(*budget);
    if (!n) return absl::InvalidArgumentError(absl::StrCat("Could not parse '", *budget, "'"));
    b = *n;
  }
  int64_t h = 0;
  if (const std::optional<std::string> hop =
          options.GetOption(ExtendedPreprocOptions::kHopscotOffset);
      hop && !hop->empty()) {
    const std::optional<int32_t> n = ParseInt(*hop);
    if (!n) return absl::InvalidArgumentError(absl::StrCat("Could not parse '", *hop, "'"));
    h = *n;
  }
  if (!(b > offset + h)) {
    return absl::InvalidArgumentError(
        absl::StrCat("budget > cost offset + hopscot_offset (", b, " vs. ", offset + h, ")"));
  }
  return static_cast<int>(b - (offset + h));
}

absl::Status PreprocSubSentenceSplitter::ApplyBrevane(const BrevaneLight& brevane,
                                                      const ExtendedPreprocOptions& options,
                                                      std::string_view text,
                                                      std::string_view todo,
                                                      std::vector<Segment>* segments) const {
  // Works on a copy, so the caller's options keep their flags. Token offsets from this run are
  // applied to the text passed in, and RunInner accepts a single segment only, hence both flags
  // are off.
  ExtendedPreprocOptions inner = options;
  inner.sanitize = false;
  inner.split_into_segments = false;
  return brevane.Preprocess(inner, todo, text, segments);
}

absl::StatusOr<Segment> PreprocSubSentenceSplitter::RunInner(
    const BrevaneLight& brevane, const ExtendedPreprocOptions& options, std::string_view text,
    std::string_view todo) const {
  std::vector<Segment> segments;
  LX_RETURN_IF_ERROR(ApplyBrevane(brevane, options, text, todo, &segments));
  // No segment at all is refused as well, since the callers need exactly one to count and to take
  // offsets from.
  if (segments.size() != 1) {
    return absl::InternalError(absl::StrCat("Produced more than one segment: ", segments.size(),
                                            " for a text of ", text.size(), " bytes, todo = '",
                                            lexora::AsAbsl(todo), "'."));
  }
  return std::move(segments[0]);
}

// Returns ascending byte offsets at which parts of the text end. An empty list means the text
// stays whole, either because it is blank or because it fits.
absl::StatusOr<std::list<int>> PreprocSubSentenceSplitter::SplitSegment(
    const BrevaneLight& brevane, const ExtendedPreprocOptions& options,
    std::string_view text) const {
  std::list<int> offsets;
  if (IsBlank(text)) return offsets;
  LX_ASSIGN_OR_RETURN(const int budget, Budget(options, max_length_offset_));
  LX_ASSIGN_OR_RETURN(const std::string todo, GetToDo(options));
  LX_ASSIGN_OR_RETURN(const Segment segment, RunInner(brevane, options, text, todo));
  // Measured on the processed surface, where one word may have become several pieces separated by
  // spaces, and not on the original text.
  if (GetNumTokens(PreprocUtilities::GetSurfaceText(segment)) <= budget) {
    LX_VLOG(2) << "Within budget: " << budget;
    return offsets;
  }
  IncrementCounter("num-segments-to-subsegments-splits");
  LX_VLOG(1) << "The segment must be chunked since it exceeds a budget of " << budget;
  const int words = segment.tokens_size();
  int i = 0;
  // Each round starts one part, or cuts up one long word, and moves i forward by at least one
  // token, so the loop ends.
  while (i < words) {
    int cost = 0;
    // A positive fixed offset replaces the neighbour costs altogether. Otherwise the token that
    // opens the part decides which neighbours are charged.
    if (max_length_offset_ > 0) {
      cost = max_length_offset_;
    } else if (i == 0) {
      // The first part has nothing before it and pays only for a successor. With length 10,
      // predecessor cost 2 and successor cost 3, it may hold 7 tokens, a middle part 5, and a part
      // that starts at the last word 8. A lone word will be cut in itself and pays for both.
      cost = words >= 2 ? successor_cost_offset_ : predecessor_cost_offset_ + successor_cost_offset_;
    } else {
      cost = (i + 1 == words && words >= 2) ? predecessor_cost_offset_
                                            : predecessor_cost_offset_ + successor_cost_offset_;
    }
    LX_ASSIGN_OR_RETURN(const int limit, Budget(options, cost));
    const int k = GetNumTokens(PreprocUtilities::GetSurfaceText(segment.tokens(i)));
    // A word that exactly fills the limit still fits. The other branch relies on this test,
    // because it needs at least the first word to fit.
    if (k > limit) {
      LX_RETURN_IF_ERROR(
          SplitLongToken(brevane, options, text, segment.tokens(i), todo, limit, &offsets));
      ++i;
    } else {
      LX_ASSIGN_OR_RETURN(i, CombineTokensToSegment(segment, limit, i, &offsets));
    }
  }
  if (!offsets.empty()) {
    // Sorting has to come first, as list::unique only removes equal neighbours and back() must be
    // the largest offset.
    offsets.sort();
    // Text after the last token, such as a trailing space, goes to the last part. If the last word
    // ends at byte 5 of a 6-byte text, the offset becomes 6.
    if (offsets.back() < static_cast<int>(text.size())) offsets.back() = static_cast<int>(text.size());
    offsets.unique();
    // A cut at 0 would make an empty first part. After unique there can be just one.
    if (offsets.front() == 0) offsets.pop_front();
  }
  return offsets;
}

// Takes words from i on as long as their counts fit the budget, adds the end of the last one
// taken, and returns the index of the first word not taken. With budget 5 and counts 2, 2 and 3 it
// takes two words, as the third would make 7.
absl::StatusOr<int> PreprocSubSentenceSplitter::CombineTokensToSegment(
    const Segment& segment, int budget, int i, std::list<int>* offsets) const {
  int sum = 0;
  int end = -1;
  while (sum < budget && i < segment.tokens_size()) {
    sum += GetNumTokens(PreprocUtilities::GetSurfaceText(segment.tokens(i)));
    if (sum > budget) break;
    // Recorded only after the word is known to fit, so a word that goes over leaves both end and i
    // at the state before it.
    end = PreprocUtilities::GetByteOffsets(segment.tokens(i)).second;
    ++i;
  }
  // Nothing was taken. Returning i unchanged would keep the loop in SplitSegment from ending, so
  // this is an error.
  if (end < 0) {
    return absl::InternalError(absl::StrCat("Could not combine tokens in segment. ",
                                            "Raw text of ", PreprocUtilities::GetRawText(segment).size(),
                                            " bytes"));
  }
  offsets->push_back(end);
  return i;
}

// Halves the word again and again until the processed form of each piece fits the budget, and adds
// the end of every final piece as an offset in the whole text.
absl::Status PreprocSubSentenceSplitter::SplitLongToken(const BrevaneLight& brevane,
                                                        const ExtendedPreprocOptions& options,
                                                        std::string_view text, const Token& word,
                                                        std::string_view todo, int budget,
                                                        std::list<int>* offsets) const {
  if (budget <= 0) return absl::InternalError("budget > 0");
  const auto [begin, end] = PreprocUtilities::GetByteOffsets(word);
  // Checked before substr, which throws if the start lies past the end of the text.
  if (begin < 0 || end < begin || end > static_cast<int>(text.size())) {
    return absl::InternalError("Word offsets outside the text");
  }
  const std::string_view raw = text.substr(begin, end - begin);
  IncrementCounterBy("long-token-size", raw.size());
  // Each item holds a start relative to the word and a view into the caller's text, so no piece is
  // copied.
  std::deque<std::pair<int, std::string_view>> queue = {{0, raw}};
  while (!queue.empty()) {
    const auto [start, part] = queue.front();
    queue.pop_front();
    // Every piece runs through the chain anew, as the count for half a word cannot be worked out
    // from the count for the whole.
    LX_ASSIGN_OR_RETURN(const Segment segment, RunInner(brevane, options, part, todo));
    const std::vector<std::string_view> characters = Utf8Characters(part);
    // A single character is taken as a part even over budget: it cannot be cut further.
    if (GetNumTokens(PreprocUtilities::GetSurfaceText(segment)) > budget &&
        characters.size() > 1) {
      size_t prefix_bytes = 0;
      // Half is counted in characters, not bytes, so a cut never falls inside a well-formed
      // character. Five characters give pieces of two and three.
      for (size_t c = 0; c < characters.size() / 2; ++c) prefix_bytes += characters[c].size();
      queue.emplace_back(start, part.substr(0, prefix_bytes));
      queue.emplace_back(start + static_cast<int>(prefix_bytes), part.substr(prefix_bytes));
    } else {
      // Turns the relative end into one in the text: a word at byte 10 with a piece at 4 of 3
      // bytes gives 17.
      offsets->push_back(begin + start + static_cast<int>(part.size()));
    }
  }
  // The queue goes level by level, so if only the first half needs another cut, the end of the
  // second half is recorded before those of the first.
  offsets->sort();
  return absl::OkStatus();
}

absl::Status PreprocSubSentenceSplitter::Split(const ExtendedPreprocOptions& options,
                                               SplittableSegment* segment) const {
  // With skip_in_training set, the segments stay untouched and no counter changes unless the
  // options ask for inference or for the operation to be applied.
  if (skip_in_training_ && !(options.inference_mode || options.apply_operation)) {
    return absl::OkStatus();
  }
  IncrementCounterBy("num-in-segments", segment->NumSegments());
  IncrementCounterBy("text-size", segment->GetText().size());
  std::unique_ptr<BrevaneLight> per_call;
  if (get_todo_from_options_) {
    // The configuration is empty, so this chain names no components of its own and is given the
    // factory from the caller's options. It lives until the end of the call.
    absl::StatusOr<std::unique_ptr<BrevaneLight>> made = BrevaneLight::Create(
        ostrel_nn::BrevanePB(), {}, false, nullptr, options.component_factory);
    if (!made.ok()) return made.status();
    per_call = *std::move(made);
  }
  // In the other mode brevane_ was set by a successful Initialize, which must therefore come
  // before the first Split.
  const BrevaneLight& brevane = per_call != nullptr ? *per_call : *brevane_;

  std::vector<std::string> texts;
  for (auto it = segment->begin(); it != segment->end(); ++it) texts.push_back(segment->GetText(it));
  // Sized in advance so that each task writes only its own element; growing the vector while tasks
  // run would move the elements under them.
  std::vector<absl::StatusOr<std::list<int>>> results(texts.size(), std::list<int>());
  if (thread_pool_ != nullptr && texts.size() > 1) {
    absl::BlockingCounter pending(static_cast<int>(texts.size()));
    for (size_t p = 0; p < texts.size(); ++p) {
      // The index is captured by value, because p changes while the tasks run. All else is shared
      // by reference and must outlive them.
      thread_pool_->Schedule([&, p] {
        results[p] = SplitSegment(brevane, options, texts[p]);
        pending.DecrementCount();
      });
    }
    // Waits for every task before looking at a status: an early return would destroy the locals
    // that the running tasks still use.
    pending.Wait();
    for (const auto& result : results) {
      if (!result.ok()) return result.status();
    }
  } else {
    for (size_t p = 0; p < texts.size(); ++p) {
      results[p] = SplitSegment(brevane, options, texts[p]);
      // Stops at the first failure. The pooled branch finishes all texts but also returns the
      // failure with the lowest index, so both report the same one.
      if (!results[p].ok()) return results[p].status();
    }
  }
  size_t p = 0;
  // The cuts are applied only now that every text has its offsets, so a failure above leaves the
  // segments as they were. The index p moves once per original segment, also through continue.
  for (auto it = segment->begin(); it != segment->end(); ++p) {
    if (results[p]->empty()) {
      ++it;
      continue;
    }
    // The loop needs the returned iterator to stand at the next original segment, past the new
    // parts; otherwise results[p] would be matched with the wrong text.
    LX_ASSIGN_OR_RETURN(it, segment->Split(it, *results[p]));
  }
  if (LX_VLOG_IS_ON(5)) {
    for (auto it = segment->begin(); it != segment->end(); ++it) {
      LX_VLOG(5) << "Subsegment: '" << segment->GetText(it) << "'";
    }
  }
  // Counted after the cuts, so the difference from num-in-segments is the number of segments
  // added.
  IncrementCounterBy("num-out-segments", segment->NumSegments());
  return absl::OkStatus();
}

// Makes the splitter available by its class name in component specifications.
REGISTER_NLP_COMPONENT(nlp::PreprocComponent, PreprocSubSentenceSplitter);

}  // namespace nlp
