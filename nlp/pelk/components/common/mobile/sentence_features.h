// Feature functions that look at a Sentence at one token position (the focus): character
// and character-bigram identifiers from a segmentation model provider, capitalisation,
// hashed characters and character n-grams, word bytes, and the "offset" locator; the hash
// and the n-gram extractor they use; and two feature types with value names.
//
// Registered in "sentence+index feature function":
//   "capitalization"      category 0..4 (utf8=false); 5 outside the sentence; domain 6
//   "hashed-char-ngrams"  Hash32 of each n-gram mod id_dim (size=3, include_terminators=
//                         false, id_dim=10000, use_outside=false); multi-valued
//   "word-byte(p)"        byte p of the word (p < 0 counts from the end), 256 when none
//   "hashed-char"         Hash32 of the word mod (char_id_dimension - 1) (1000)
//   "char"                id in the provider's character map; S break, S+1 unknown, S+2
//                         outside (S = map size)
//   "char-bigram"         id of the token joined with the next one; S unknown, S+1 none
//   "offset(n)"           nested features at focus + n
//
// The per-token values of "capitalization", "hashed-char", "char" and "char-bigram" are
// computed once per sentence in Preprocess and looked up afterwards. Feature objects are
// read-only after initialisation; one extractor serves threads with separate workspaces.
#ifndef LEXORA_NLP_PELK_COMPONENTS_COMMON_MOBILE_SENTENCE_FEATURES_H_
#define LEXORA_NLP_PELK_COMPONENTS_COMMON_MOBILE_SENTENCE_FEATURES_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "nlp/pelk/components/common/mobile/feature_types.h"
#include "nlp/pelk/components/common/mobile/model_provider.h"
#include "nlp/pelk/components/common/mobile/sentence_feature_function.h"

namespace nlp_pelk {

// Emits every run of `size` consecutive UTF-8 characters of a word, left to right, as views
// into the word (characters delimited by the length of their first byte).
class CharNgramExtractor {
 public:
  // REQUIRES: size >= 1 (a check failure otherwise; callers validate model parameters).
  explicit CharNgramExtractor(int size);

  // Nothing for an empty word or one of fewer than `size` characters.
  void ProcessWord(std::string_view word,
                   const std::function<void(std::string_view)>& emit) const;

 private:
  int size_;
};

namespace mobile {
namespace utils {

// The seed of every hashed feature.
inline constexpr uint32_t kHashSeed = 0xBEEF;

// 32-bit MurmurHash2 (multiplier 0x5bd1e995, shift 24, state seeded with seed ^ length).
// Model data depend on its exact values.
uint32_t Hash32(const char* data, size_t length, uint32_t seed);

}  // namespace utils

// Domain 257: the single byte for 0..255, "<NULL>" for 256.
class ByteFeatureType : public FeatureType {
 public:
  explicit ByteFeatureType(std::string name) : FeatureType(std::move(name)) {}
  std::string GetFeatureValueName(FeatureValue value) const override;
  FeatureValue GetDomainSize() const override { return 257; }
};

// A base type plus one root value (named "<ROOT>"); `base` must outlive it.
class RootFeatureType : public FeatureType {
 public:
  RootFeatureType(std::string name, const FeatureType* base, FeatureValue root_value)
      : FeatureType(std::move(name)), base_(base), root_value_(root_value) {}
  std::string GetFeatureValueName(FeatureValue value) const override;
  FeatureValue GetDomainSize() const override { return base_->GetDomainSize() + 1; }

 private:
  const FeatureType* base_;  // not owned
  FeatureValue root_value_;
};

// A feature with a fixed number of categories, stored per token in a workspace named after
// the feature. Outside the sentence it yields the number of categories, which is why its
// domain counts one value more than the categories: a model whose embedding lacks that row
// is refused when the features are set up rather than read past its matrix.
class CategorySentenceFeature : public SentenceFeature {
 public:
  explicit CategorySentenceFeature(int num_categories) : num_categories_(num_categories) {}

  bool Init(TaskContext* context) override;
  void RequestWorkspaces(WorkspaceRegistry* registry) override;
  void Preprocess(WorkspaceSet* workspaces, const Sentence* sentence) const override;
  FeatureValue Compute(const WorkspaceSet& workspaces, const Sentence& sentence,
                       int index) const override;
  virtual int GetCategory(const Sentence& sentence, int index) const = 0;

  int num_categories() const { return num_categories_; }

 private:
  int num_categories_;
  int workspace_ = -1;
};

class Capitalization : public CategorySentenceFeature {
 public:
  Capitalization() : CategorySentenceFeature(5) {}
  bool Setup(TaskContext* context) override;
  int GetCategory(const Sentence& sentence, int index) const override;

 private:
  bool utf8_ = false;
};

class HashedCharNgramsFunction : public SentenceFeature {
 public:
  bool Setup(TaskContext* context) override;
  bool Init(TaskContext* context) override;
  void Evaluate(const WorkspaceSet& workspaces, const Sentence& sentence, int index,
                FeatureVector* result) const override;

 private:
  int size_ = 3;
  bool include_terminators_ = false;
  int id_dim_ = 10000;
  bool use_outside_ = false;
};

class WordByte : public SentenceFeature {
 public:
  bool Init(TaskContext* context) override;
  FeatureValue Compute(const WorkspaceSet& workspaces, const Sentence& sentence,
                       int index) const override;
};

class HashedCharFeatureFunction : public SentenceFeature {
 public:
  bool Setup(TaskContext* context) override;
  bool Init(TaskContext* context) override;
  void RequestWorkspaces(WorkspaceRegistry* registry) override;
  void Preprocess(WorkspaceSet* workspaces, const Sentence* sentence) const override;
  FeatureValue Compute(const WorkspaceSet& workspaces, const Sentence& sentence,
                       int index) const override;

 private:
  int dimension_ = 1000;
  int workspace_ = -1;
};

// Needs the provider named by the task context's
// segmenter::ModelProvider::GetTaskContextParameterName() parameter: Init fails without it.
class CharFeatureFunction : public SentenceFeature {
 public:
  bool Init(TaskContext* context) override;
  void RequestWorkspaces(WorkspaceRegistry* registry) override;
  void Preprocess(WorkspaceSet* workspaces, const Sentence* sentence) const override;
  FeatureValue Compute(const WorkspaceSet& workspaces, const Sentence& sentence,
                       int index) const override;

  // The value of one character inside the sentence.
  int GetFeatureID(std::string_view c) const;
  int map_size() const { return map_size_; }
  const segmenter::ModelProvider::CharMap* map() const { return map_; }

 private:
  const segmenter::ModelProvider::CharMap* map_ = nullptr;  // owned by the provider
  int map_size_ = 0;
  int workspace_ = -1;
};

class CharBigramFeatureFunction : public SentenceFeature {
 public:
  bool Init(TaskContext* context) override;
  void RequestWorkspaces(WorkspaceRegistry* registry) override;
  void Preprocess(WorkspaceSet* workspaces, const Sentence* sentence) const override;
  FeatureValue Compute(const WorkspaceSet& workspaces, const Sentence& sentence,
                       int index) const override;

  // The value of two adjacent characters inside the sentence.
  int GetFeatureID(std::string_view bigram) const;
  int map_size() const { return map_size_; }
  const segmenter::ModelProvider::CharMap* map() const { return map_; }

 private:
  int BigramId(const Sentence& sentence, int index) const;

  const segmenter::ModelProvider::CharMap* map_ = nullptr;  // owned by the provider
  int map_size_ = 0;
  int workspace_ = -1;
};

class Offset : public FeatureLocator<Offset, Sentence, int> {
 public:
  int GetFocus(const WorkspaceSet& /*workspaces*/, const Sentence& /*sentence*/,
               int focus) const {
    return focus + argument();
  }
};

}  // namespace mobile
}  // namespace nlp_pelk

#endif  // LEXORA_NLP_PELK_COMPONENTS_COMMON_MOBILE_SENTENCE_FEATURES_H_
