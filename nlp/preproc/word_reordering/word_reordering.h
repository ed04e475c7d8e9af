// Word reordering: components that predict a new order for the tokens of a segment, and
// the pre-processing step that records each token's new position.
//
// - WordReordering: the family's base (registry group "WordReordering"), created by name
//   from a specification through a WordReorderingFactory.
// - nlp::MobileSortReordering: the sort reorderer over a model that lies in memory; the
//   specification names it by address and size ("model_data_address", "model_data_size"),
//   and only a range that its owner registered (RegisteredModelBytes) is accepted.
// - nlp::PreprocWordReorderer: the annotating pre-processing component
//   ("PreprocWordReorderer") that adds to every token a REORDERING annotation with the
//   position the token takes in the new order; later steps emit the tokens in that order.
//
// Thread safety: components are configured in Initialize and read-only afterwards; the
// factory guards its tables with a reader/writer mutex and serialises the creation of one
// specification.
#ifndef LEXORA_NLP_PREPROC_WORD_REORDERING_WORD_REORDERING_H_
#define LEXORA_NLP_PREPROC_WORD_REORDERING_WORD_REORDERING_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "nlp/components/component_spec.h"
#include "nlp/components/nlp_component_factory.h"
#include "nlp/components/nlp_component_registry.h"
#include "nlp/pelk/components/reordering/sort_reordering.h"
#include "nlp/preproc/internal/preproc_component.h"
#include "nlp/preproc/internal/preproc_segment.h"

class WordReordering : public RegistrableNLPComponent {
 public:
  using SpecType = nlp::ComponentWorkerSpec;

  ~WordReordering() override = default;

  // Receives the option part of the specification.
  virtual absl::Status Initialize(std::string_view /*options*/) { return absl::OkStatus(); }
  virtual bool SupportsNbest() const { return false; }
  // Fills `orders` with orderings of the segment's tokens (for each output position, the
  // index of the token placed there) and `scores` with one score each; returns the
  // reordered text. The base has no reordering of its own: it stops the program.
  virtual std::string Reorder(int n, nlp::AnnotatableSegment* segment,
                              std::vector<std::vector<int>>* orders,
                              std::vector<double>* scores) const;

  // OK while the component can do its work; a component that a factory cached may have
  // lost what it was set up from since.
  virtual absl::Status CheckUsable() const { return absl::OkStatus(); }

  // Reorder over a plain list of tokens; the ordering goes to *order when given.
  std::string ReorderTokens(const std::vector<std::string>& tokens, std::vector<int>* order) const;

  void SetSpec(std::unique_ptr<SpecType> spec) { spec_ = std::move(spec); }
  const SpecType* spec() const { return spec_.get(); }
  // REQUIRES: a specification was set.
  std::string GetShortName() const { return spec_->GetShortName(); }

 private:
  std::unique_ptr<SpecType> spec_;
};

DECLARE_NLP_COMPONENT_REGISTRAR_GROUP(WordReordering);

namespace nlp {

class WordReorderingFactory : public ComponentFactory<WordReordering> {
 public:
  // The process-wide factory, made on first use and never destroyed.
  static WordReorderingFactory* GetSingletonFactory();
};

class MobileSortReordering : public WordReordering {
 public:
  // Options "model_data_address", "model_data_size" (and an empty "model_file"); anything
  // else, a registered range that is missing, and a model that cannot be used are
  // INVALID_ARGUMENT.
  absl::Status Initialize(std::string_view options) override;
  bool SupportsNbest() const override { return false; }
  // The sort reorderer's order. A model whose range has been withdrawn since Initialize
  // (its package was unloaded) is no longer read: the tokens keep their order.
  std::string Reorder(int n, AnnotatableSegment* segment, std::vector<std::vector<int>>* orders,
                      std::vector<double>* scores) const override;
  // INVALID_ARGUMENT once the model's range is withdrawn.
  absl::Status CheckUsable() const override;

 private:
  std::unique_ptr<nlp_pelk::mobile::SortReordering> reorderer_;
  const void* model_data_ = nullptr;
  uint64_t model_size_ = 0;
  uint64_t model_serial_ = 0;  // of the registration Initialize found
};

class PreprocWordReorderer : public PreprocComponent {
 public:
  // Options "spec" (the word-reordering component's specification), "nbest" (ignored) and
  // "use_singleton_factory" (boolean, default true: the process-wide factory; false: one
  // owned by this component). Anything else, a malformed boolean and a component that
  // cannot be made are errors.
  absl::Status Initialize(std::string_view options) override;
  // Adds the REORDERING annotations; a segment whose text is empty or blank is left alone,
  // and so is one for which the component returns no permutation of its tokens.
  absl::Status Annotate(const ExtendedPreprocOptions& options,
                        const std::vector<AnnotatableSegment*>& segments) const override;

 private:
  const WordReordering* reorderer_ = nullptr;  // owned by the factory
  std::unique_ptr<WordReorderingFactory> factory_;
};

}  // namespace nlp

#endif  // LEXORA_NLP_PREPROC_WORD_REORDERING_WORD_REORDERING_H_
