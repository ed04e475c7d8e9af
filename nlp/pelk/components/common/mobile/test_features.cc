/*
 * Supplies small, predictable sentence features for tests of the extraction framework, and a
 * builder for the sentences they run on. A feature reads its parameters in Setup and declares its
 * value range in Init. The workspace-based one also reserves a table index in RequestWorkspaces,
 * fills the table in Preprocess and only reads it in Compute, so those steps must come in that
 * order.
 */
#include "nlp/pelk/components/common/mobile/test_features.h"

#include <algorithm>
#include <memory>

#include "nlp/pelk/components/common/mobile/sentence_feature_function.h"

namespace nlp_pelk::mobile::testing {

std::atomic<int> first_byte_workspace_fills{0};

Sentence MakeSentence(const std::vector<std::string>& words) {
  Sentence sentence;
  std::string text;
  for (const std::string& word : words) {
    if (!text.empty()) text += " ";
    Token* token = sentence.add_token();
    token->set_word(word);
    token->set_start(static_cast<int>(text.size()));
    text += word;
    // The end offset is inclusive: words "ab" and "c" give the text "ab c" with offsets 0 to 1 and
    // 3 to 3.
    token->set_end(static_cast<int>(text.size()) - 1);
  }
  sentence.set_text(text);
  return sentence;
}

namespace {

class WordLengthFeature : public SentenceFeature {
 public:
  bool Setup(TaskContext* /*context*/) override {
    max_ = GetIntParameter("max", 3);
    // A negative maximum fails set-up; 0 is accepted and leaves the single value 0.
    return max_ >= 0;
  }
  bool Init(TaskContext* /*context*/) override {
    set_feature_type(std::make_unique<NumericFeatureType>(name(), max_ + 1));
    return true;
  }
  FeatureValue Compute(const WorkspaceSet& /*workspaces*/, const Sentence& sentence,
                       int index) const override {
    if (index < 0 || index >= sentence.token_size()) return kNone;
    // Capping at max_ keeps the value inside the max_ + 1 values declared in Init: with max_ 3, a
    // word of 7 bytes gives 3.
    return std::min<int>(static_cast<int>(sentence.token(index).word().size()), max_);
  }

 private:
  int max_ = 3;
};

class FirstByteFeature : public SentenceFeature {
 public:
  bool Setup(TaskContext* /*context*/) override {
    digits_as_other_ = GetBoolParameter("digits_as_other", false);
    return true;
  }
  bool Init(TaskContext* /*context*/) override {
    set_feature_type(std::make_unique<NumericFeatureType>(name(), 3));
    return true;
  }
  void RequestWorkspaces(WorkspaceRegistry* registry) override {
    // The two modes fill their tables differently, so they request different names; under one
    // name, an instance could read classes computed with the other setting.
    workspace_ = registry->Request<VectorIntWorkspace>(
        digits_as_other_ ? "first-byte-class-2" : "first-byte-class");
  }
  void Preprocess(WorkspaceSet* workspaces, const Sentence* sentence) const override {
    // Instances with the same setting share one slot. The first fills it and the others return
    // here, so the counter below counts fills, not calls.
    if (workspaces->Has<VectorIntWorkspace>(workspace_)) return;
    ++first_byte_workspace_fills;
    auto* classes = new VectorIntWorkspace(sentence->token_size());
    for (int i = 0; i < sentence->token_size(); ++i) {
      // An empty word has no first byte; the blank stands in for it and falls into class 2.
      const char c = sentence->token(i).word().empty() ? ' ' : sentence->token(i).word()[0];
      int value = 2;
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) value = 0;
      if (c >= '0' && c <= '9' && !digits_as_other_) value = 1;
      classes->set_element(i, value);
    }
    workspaces->Set(workspace_, classes);
  }
  FeatureValue Compute(const WorkspaceSet& workspaces, const Sentence& sentence,
                       int index) const override {
    // The bounds test must come first, because element() indexes the table without a check.
    if (index < 0 || index >= sentence.token_size()) return kNone;
    return workspaces.Get<VectorIntWorkspace>(workspace_).element(index);
  }

 private:
  bool digits_as_other_ = false;
  int workspace_ = -1;
};

class OffsetLocator : public FeatureLocator<OffsetLocator, Sentence, int> {
 public:
  int GetFocus(const WorkspaceSet& /*workspaces*/, const Sentence& /*sentence*/,
               int index) const {
    // The result may lie outside the sentence: an argument of -1 at token 0 gives -1, for which
    // the features above return kNone.
    return index + argument();
  }
};

}  // namespace
}  // namespace nlp_pelk::mobile::testing

namespace nlp_pelk::mobile {
PELKM_REGISTER_CLASS(SentenceFeature, "test-word-length", testing::WordLengthFeature);
PELKM_REGISTER_CLASS(SentenceFeature, "test-first-byte", testing::FirstByteFeature);
PELKM_REGISTER_CLASS(SentenceFeature, "test-offset", testing::OffsetLocator);
}  // namespace nlp_pelk::mobile
