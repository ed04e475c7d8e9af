/*
 * Turns the token at a focus index into integer feature values, either one number through Compute
 * or several through Evaluate. Where a feature has parameters, Setup reads and checks them before
 * Init derives the value domain; the provider features take theirs from the size of a map. Four of
 * the features then request a workspace slot, fill it for the whole sentence in Preprocess and
 * read it back in Compute, which calculates directly when the slot is empty. A focus outside the
 * sentence is answered before a token or a workspace element is touched.
 */
#include "nlp/pelk/components/common/mobile/sentence_features.h"

#include <cstring>
#include <memory>
#include <vector>

#include "base/strings.h"
#include "nlp/pelk/components/common/mobile/lite_logging.h"
#include "nlp/pelk/components/common/mobile/segmenter_utils.h"
#include "unicode/uchar.h"
#include "unicode/utf8.h"

namespace nlp_pelk {

CharNgramExtractor::CharNgramExtractor(int size) : size_(size) {
  // ProcessWord relies on this: a size of 0 would emit empty n-grams, and a negative one would
  // become huge when cast to size_t and silently emit nothing.
  PELKM_CHECK(size_ > 0) << "ngram_size > 0";
}

// Records the byte offset of each character and cuts an n-gram between two offsets that lie size_
// entries apart. For "a中b" with size 2 the offsets are 0, 1, 4 and the end 5, so it emits bytes 0
// to 3 and then bytes 1 to 4. The pieces are views, so a receiver that needs them after word is
// gone has to copy them.
void CharNgramExtractor::ProcessWord(std::string_view word,
                                     const std::function<void(std::string_view)>& emit) const {
  // Character starts, plus the end of the word; a character that runs past the end is
  // clipped to it.
  std::vector<size_t> starts;
  size_t pos = 0;
  while (pos < word.size()) {
    starts.push_back(pos);
    pos += mobile::SegmenterUtils::CharLength(static_cast<unsigned char>(word[pos]));
  }
  // Counted before the end offset is appended, because that entry is a boundary and not a
  // character.
  const size_t num_chars = starts.size();
  starts.push_back(word.size());
  if (num_chars < static_cast<size_t>(size_)) return;
  for (size_t i = 0; i + size_ <= num_chars; ++i) {
    emit(word.substr(starts[i], starts[i + size_] - starts[i]));
  }
}

namespace mobile {
namespace utils {

// Mixes four bytes at a time into the state, then the one to three left over, then stirs the
// result. A 7-byte text takes one pass of the loop and enters the switch with length 3.
uint32_t Hash32(const char* data, size_t length, uint32_t seed) {
  constexpr uint32_t m = 0x5bd1e995;
  constexpr int r = 24;
  // Unsigned bytes keep values from 0x80 up from being sign-extended when widened, which would
  // disturb the upper bits of the state.
  const auto* bytes = reinterpret_cast<const unsigned char*>(data);
  uint32_t h = seed ^ static_cast<uint32_t>(length);
  while (length >= 4) {
    // Building the word byte by byte, lowest first, gives the same value whatever the machine's
    // byte order and asks no alignment of data.
    uint32_t k = uint32_t{bytes[0]} | (uint32_t{bytes[1]} << 8) | (uint32_t{bytes[2]} << 16) |
                 (uint32_t{bytes[3]} << 24);
    k *= m;
    k ^= k >> r;
    k *= m;
    h *= m;
    h ^= k;
    bytes += 4;
    length -= 4;
  }
  // Three left-over bytes enter h at shifts 16, 8 and 0, followed by the one multiplication in
  // case 1. With nothing left over, that multiplication is skipped as well.
  switch (length) {
    case 3:
      h ^= uint32_t{bytes[2]} << 16;
      [[fallthrough]];
    case 2:
      h ^= uint32_t{bytes[1]} << 8;
      [[fallthrough]];
    case 1:
      h ^= uint32_t{bytes[0]};
      h *= m;
      break;
    default:
      break;
  }
  h ^= h >> 13;
  h *= m;
  h ^= h >> 15;
  return h;
}

}  // namespace utils

namespace {

constexpr char kNullName[] = "<NULL>";
constexpr char kRootName[] = "<ROOT>";

// The Compute and Evaluate methods that use this call it first, since "offset" can move the focus
// below 0 or past the last token.
bool InSentence(const Sentence& sentence, int index) {
  return index >= 0 && index < sentence.token_size();
}

}  // namespace

std::string ByteFeatureType::GetFeatureValueName(FeatureValue value) const {
  // A value from 128 up becomes one raw byte, which is not valid UTF-8 by itself.
  if (value >= 0 && value < 256) return std::string(1, static_cast<char>(value));
  return kNullName;
}

std::string RootFeatureType::GetFeatureValueName(FeatureValue value) const {
  // Tested before delegating, so the base type is not asked to name a value it may not know.
  if (value == root_value_) return kRootName;
  return base_->GetFeatureValueName(value);
}

// ---- category features

bool CategorySentenceFeature::Init(TaskContext* /*context*/) {
  set_feature_type(std::make_unique<NumericFeatureType>(name(), num_categories_ + 1));
  return true;
}

void CategorySentenceFeature::RequestWorkspaces(WorkspaceRegistry* registry) {
  workspace_ = registry->Request<VectorIntWorkspace>(name());
}

void CategorySentenceFeature::Preprocess(WorkspaceSet* workspaces,
                                         const Sentence* sentence) const {
  // A filled slot is left alone, so a second call on the same set does no work. For the same
  // reason a set that moves on to another sentence has to be reset first, or the old categories
  // would be read.
  if (workspaces->Has<VectorIntWorkspace>(workspace_)) return;
  auto* categories = new VectorIntWorkspace(sentence->token_size());
  for (int i = 0; i < sentence->token_size(); ++i) {
    categories->set_element(i, GetCategory(*sentence, i));
  }
  workspaces->Set(workspace_, categories);
}

FeatureValue CategorySentenceFeature::Compute(const WorkspaceSet& workspaces,
                                              const Sentence& sentence, int index) const {
  if (!InSentence(sentence, index)) return num_categories_;
  if (workspaces.Has<VectorIntWorkspace>(workspace_)) {
    return workspaces.Get<VectorIntWorkspace>(workspace_).element(index);
  }
  // Reached when Preprocess has not filled the slot; the same GetCategory gives the same answer,
  // at the cost of a scan per call.
  return GetCategory(sentence, index);
}

bool Capitalization::Setup(TaskContext* /*context*/) {
  utf8_ = GetBoolParameter("utf8", false);
  return true;
}

// Scans the whole word for upper and lower case and maps the two flags to a category: 0 lower
// only, 1 upper only, 2 mixed within a sentence, 3 mixed at a sentence start, 4 no cased letter.
// "Abc" is 3 at index 0, but 2 at index 1 after a space break.
int Capitalization::GetCategory(const Sentence& sentence, int index) const {
  const Token& token = sentence.token(index);
  const std::string& word = token.word();
  bool has_upper = false;
  bool has_lower = false;
  if (!utf8_) {
    for (char c : word) {
      if (c >= 'a' && c <= 'z') has_lower = true;
      if (c >= 'A' && c <= 'Z') has_upper = true;
    }
  } else {
    size_t pos = 0;
    while (pos < word.size()) {
      // The length announced by the first byte is cut to what is left, so a truncated last
      // character is not read past the end of the word.
      const size_t length = std::min<size_t>(
          SegmenterUtils::CharLength(static_cast<unsigned char>(word[pos])), word.size() - pos);
      int32_t offset = 0;
      UChar32 c = 0;
      U8_NEXT(reinterpret_cast<const uint8_t*>(word.data() + pos), offset,
              static_cast<int32_t>(length), c);
      // U8_NEXT sets c to a negative value for an ill-formed sequence, which then counts as
      // neither case.
      if (c >= 0) {
        if (u_isUUppercase(c)) has_upper = true;
        if (u_isULowercase(c)) has_lower = true;
      }
      pos += length;
    }
  }
  if (has_lower && !has_upper) return 0;
  if (has_upper && !has_lower) return 1;
  if (has_upper && has_lower) {
    // Index 0 starts a sentence whatever its break level says.
    return token.break_level() < Token::SENTENCE_BREAK && index != 0 ? 2 : 3;
  }
  return 4;
}

// ---- hashed features

bool HashedCharNgramsFunction::Setup(TaskContext* /*context*/) {
  size_ = GetIntParameter("size", 3);
  include_terminators_ = GetBoolParameter("include_terminators", false);
  id_dim_ = GetIntParameter("id_dim", 10000);
  use_outside_ = GetBoolParameter("use_outside", false);
  // An id_dim of 0 is accepted and means no modulus. A size below 1 has to be refused here,
  // because it would otherwise fail the check in CharNgramExtractor during evaluation.
  if (size_ < 1 || id_dim_ < 0) {
    PELKM_LOG(ERROR) << "Bad size or id_dim in " << name();
    return false;
  }
  return true;
}

bool HashedCharNgramsFunction::Init(TaskContext* /*context*/) {
  // Without a modulus the values are raw 32-bit hashes; the domain says so, so that no
  // embedding smaller than that accepts them.
  const FeatureValue domain =
      id_dim_ == 0 ? (FeatureValue{1} << 32) : FeatureValue{id_dim_} + (use_outside_ ? 1 : 0);
  // With id_dim 10000 the hashes take 0 to 9999, and use_outside adds the value 10000, for a
  // domain of 10001.
  set_feature_type(std::make_unique<NumericFeatureType>(name(), domain));
  return true;
}

void HashedCharNgramsFunction::Evaluate(const WorkspaceSet& /*workspaces*/,
                                        const Sentence& sentence, int index,
                                        FeatureVector* result) const {
  if (!InSentence(sentence, index)) {
    if (use_outside_) result->add(feature_type(), id_dim_);
    return;
  }
  std::string word = sentence.token(index).word();
  // The markers set the edges of a word apart from its middle and make it two characters longer:
  // "ab" has no trigram, while "^ab$" yields "^ab" and "ab$".
  if (include_terminators_) word = "^" + word + "$";
  CharNgramExtractor extractor(size_);
  extractor.ProcessWord(word, [&](std::string_view ngram) {
    // Hashed inside the callback, while the local string that the view points into is still alive.
    const uint32_t hash = utils::Hash32(ngram.data(), ngram.size(), utils::kHashSeed);
    // An id_dim_ of 0 must bypass the modulus, which would divide by zero. The operation is
    // unsigned, so it also depends on Setup having refused negative values.
    result->add(feature_type(), id_dim_ == 0 ? FeatureValue{hash} : FeatureValue{hash % id_dim_});
  });
}

bool WordByte::Init(TaskContext* /*context*/) {
  set_feature_type(std::make_unique<ByteFeatureType>(name()));
  return true;
}

FeatureValue WordByte::Compute(const WorkspaceSet& /*workspaces*/, const Sentence& sentence,
                               int index) const {
  if (!InSentence(sentence, index)) return 256;
  const std::string& word = sentence.token(index).word();
  int p = argument();
  // For "abc", -1 becomes 2 and selects 'c', while -4 becomes -1 and is caught by the next test.
  if (p < 0) p += static_cast<int>(word.size());
  if (p < 0 || p >= static_cast<int>(word.size())) return 256;
  // Where char is signed, a byte from 0x80 up would come out negative without the cast.
  return static_cast<unsigned char>(word[p]);
}

bool HashedCharFeatureFunction::Setup(TaskContext* /*context*/) {
  dimension_ = GetIntParameter("char_id_dimension", 1000);
  // The modulus is dimension - 1: below 2 there is none, and raw hashes fit no embedding.
  if (dimension_ < 2) {
    PELKM_LOG(ERROR) << "char_id_dimension must be at least 2 in " << name();
    return false;
  }
  return true;
}

bool HashedCharFeatureFunction::Init(TaskContext* /*context*/) {
  // Hashes fill 0 to dimension_ - 2 and the top value means outside: with 1000 these are 0 to 998
  // and 999.
  set_feature_type(std::make_unique<NumericFeatureType>(name(), dimension_));
  return true;
}

void HashedCharFeatureFunction::RequestWorkspaces(WorkspaceRegistry* registry) {
  workspace_ = registry->Request<VectorIntWorkspace>("hashed-char");
}

void HashedCharFeatureFunction::Preprocess(WorkspaceSet* workspaces,
                                           const Sentence* sentence) const {
  if (workspaces->Has<VectorIntWorkspace>(workspace_)) return;
  auto* values = new VectorIntWorkspace(sentence->token_size());
  for (int i = 0; i < sentence->token_size(); ++i) {
    const std::string& word = sentence->token(i).word();
    const uint32_t hash = utils::Hash32(word.data(), word.size(), utils::kHashSeed);
    values->set_element(i, static_cast<int>(hash % static_cast<uint32_t>(dimension_ - 1)));
  }
  workspaces->Set(workspace_, values);
}

FeatureValue HashedCharFeatureFunction::Compute(const WorkspaceSet& workspaces,
                                                const Sentence& sentence, int index) const {
  if (!InSentence(sentence, index)) return dimension_ - 1;
  if (workspaces.Has<VectorIntWorkspace>(workspace_)) {
    return workspaces.Get<VectorIntWorkspace>(workspace_).element(index);
  }
  // Must stay the same formula as in Preprocess, or a value would depend on whether the slot had
  // been filled.
  const std::string& word = sentence.token(index).word();
  return utils::Hash32(word.data(), word.size(), utils::kHashSeed) %
         static_cast<uint32_t>(dimension_ - 1);
}

// ---- provider features

namespace {

// Logs the missing provider under the feature's name and returns null, which the Init methods turn
// into failure.
const segmenter::ModelProvider* ProviderOf(const TaskContext* context, const std::string& name) {
  const segmenter::ModelProvider* provider = segmenter::GetModelProvider(context);
  if (provider == nullptr) {
    PELKM_LOG(ERROR) << "No segmentation model provider for " << name;
  }
  return provider;
}

int Lookup(const segmenter::ModelProvider::CharMap& map, std::string_view key, int unknown) {
  auto it = map.find(lexora::AsAbsl(key));
  return it == map.end() ? unknown : it->second;
}

}  // namespace

bool CharFeatureFunction::Init(TaskContext* context) {
  const segmenter::ModelProvider* provider = ProviderOf(context, name());
  if (provider == nullptr) return false;
  // Just a pointer to the provider's map is kept, so the provider has to outlive the use of this
  // feature.
  map_ = &provider->GetCharMap();
  map_size_ = static_cast<int>(map_->size());
  // The three special values sit directly above the map's ids: a map of 3 gives break 3, unknown
  // 4, outside 5 and a domain of 6. An id in the map that reached the map's size would collide
  // with them.
  set_feature_type(std::make_unique<NumericFeatureType>(name(), map_size_ + 3));
  return true;
}

void CharFeatureFunction::RequestWorkspaces(WorkspaceRegistry* registry) {
  workspace_ = registry->Request<VectorIntWorkspace>("char");
}

int CharFeatureFunction::GetFeatureID(std::string_view c) const {
  // Tested before the map, so a break character gets this value even if the map lists it.
  if (SegmenterUtils::IsBreakChar(c)) return map_size_;
  return Lookup(*map_, c, map_size_ + 1);
}

void CharFeatureFunction::Preprocess(WorkspaceSet* workspaces, const Sentence* sentence) const {
  if (workspaces->Has<VectorIntWorkspace>(workspace_)) return;
  auto* ids = new VectorIntWorkspace(sentence->token_size());
  for (int i = 0; i < sentence->token_size(); ++i) {
    ids->set_element(i, GetFeatureID(sentence->token(i).word()));
  }
  workspaces->Set(workspace_, ids);
}

FeatureValue CharFeatureFunction::Compute(const WorkspaceSet& workspaces,
                                          const Sentence& sentence, int index) const {
  if (!InSentence(sentence, index)) return map_size_ + 2;
  if (workspaces.Has<VectorIntWorkspace>(workspace_)) {
    return workspaces.Get<VectorIntWorkspace>(workspace_).element(index);
  }
  return GetFeatureID(sentence.token(index).word());
}

bool CharBigramFeatureFunction::Init(TaskContext* context) {
  const segmenter::ModelProvider* provider = ProviderOf(context, name());
  if (provider == nullptr) return false;
  map_ = &provider->GetCharBigramMap();
  map_size_ = static_cast<int>(map_->size());
  // There is no break value here: a map of 2 gives unknown 2, no next token 3 and a domain of 4.
  set_feature_type(std::make_unique<NumericFeatureType>(name(), map_size_ + 2));
  return true;
}

void CharBigramFeatureFunction::RequestWorkspaces(WorkspaceRegistry* registry) {
  workspace_ = registry->Request<VectorIntWorkspace>("char-bigram");
}

// Cuts the pair straight out of the sentence text, so whatever stands between the two tokens is
// part of the key: "a b" does not match "ab". Token ends are inclusive, so start 6 and end 9 make
// 4 bytes. The token at index + 1 must exist, which both callers ensure.
int CharBigramFeatureFunction::BigramId(const Sentence& sentence, int index) const {
  const std::string& text = sentence.text();
  const int start = sentence.token(index).start();
  const int end = sentence.token(index + 1).end();
  // Offsets come with the sentence: a pair that does not lie inside its text is unknown.
  if (start < 0 || end < start || end >= static_cast<int>(text.size())) return map_size_;
  return GetFeatureID(std::string_view(text).substr(start, end - start + 1));
}

int CharBigramFeatureFunction::GetFeatureID(std::string_view bigram) const {
  return Lookup(*map_, bigram, map_size_);
}

void CharBigramFeatureFunction::Preprocess(WorkspaceSet* workspaces,
                                           const Sentence* sentence) const {
  if (workspaces->Has<VectorIntWorkspace>(workspace_)) return;
  auto* ids = new VectorIntWorkspace(sentence->token_size(), map_size_);
  // Stops one short because the last token has no successor; Compute answers that index itself and
  // does not read its element.
  for (int i = 0; i + 1 < sentence->token_size(); ++i) {
    ids->set_element(i, BigramId(*sentence, i));
  }
  workspaces->Set(workspace_, ids);
}

FeatureValue CharBigramFeatureFunction::Compute(const WorkspaceSet& workspaces,
                                                const Sentence& sentence, int index) const {
  // The subtraction is signed, so for an empty sentence the bound is -1 and every index is turned
  // away.
  if (index < 0 || index >= sentence.token_size() - 1) return map_size_ + 1;
  if (workspaces.Has<VectorIntWorkspace>(workspace_)) {
    return workspaces.Get<VectorIntWorkspace>(workspace_).element(index);
  }
  return BigramId(sentence, index);
}

// The strings are the names used in feature specifications such as "offset(1).char", so renaming
// one breaks the specifications that mention it.
PELKM_REGISTER_CLASS(SentenceFeature, "capitalization", Capitalization);
PELKM_REGISTER_CLASS(SentenceFeature, "hashed-char-ngrams", HashedCharNgramsFunction);
PELKM_REGISTER_CLASS(SentenceFeature, "word-byte", WordByte);
PELKM_REGISTER_CLASS(SentenceFeature, "hashed-char", HashedCharFeatureFunction);
PELKM_REGISTER_CLASS(SentenceFeature, "char", CharFeatureFunction);
PELKM_REGISTER_CLASS(SentenceFeature, "char-bigram", CharBigramFeatureFunction);
PELKM_REGISTER_CLASS(SentenceFeature, "offset", Offset);

}  // namespace mobile
}  // namespace nlp_pelk
