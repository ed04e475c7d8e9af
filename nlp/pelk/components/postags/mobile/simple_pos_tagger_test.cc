/*
 * Runs the tagger on in-memory models whose network output is fixed through its biases, so the
 * expected tag follows from the numbers in the test. Each test builds a model, turns it into an
 * image, opens a context on that image and constructs the tagger from the context. The cases cover
 * the choice of the best tag, a score with no matching tag, and models lacking a needed file.
 */
#include "nlp/pelk/components/postags/mobile/simple_pos_tagger.h"

#include <memory>
#include <string>

#include "base/testing/log_capture.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nlp/pelk/components/common/mobile/memory_image.h"
#include "tools/memory_image_writer/memory_image_writer.h"
#include "tools/memory_image_writer/sort_reordering_test_model.h"

namespace nlp_pelk::mobile {
namespace {

namespace writer = ::lexora::memory_image_writer;

// Sets only the words; the sentence text and token offsets stay unset.
Sentence MakeSentence(const std::vector<std::string>& words) {
  Sentence sentence;
  for (const std::string& word : words) sentence.add_token()->set_word(word);
  return sentence;
}

std::vector<std::string> Tags(const Sentence& sentence) {
  std::vector<std::string> tags;
  for (const Token& token : sentence.token()) tags.push_back(token.tag());
  return tags;
}

// The test model's tagger: tag map NN, VB, JJ and a network of the given output biases.
struct Tagger {
  // The softmax weights are all zero, so the biases alone rank the tags and each token gets the
  // same one whatever its features. The number of biases sets the number of outputs; there are two
  // weights per output, for the two rows of the matrix.
  explicit Tagger(std::vector<float> biases, const char* tag_map = nullptr) {
    model.Build();
    model.pos_network.mutable_softmax()->set_cols(static_cast<int>(biases.size()));
    model.pos_network.mutable_softmax()->clear_value();
    for (int i = 0; i < 2 * static_cast<int>(biases.size()); ++i) {
      model.pos_network.mutable_softmax()->add_value(0.0f);
    }
    model.pos_network.mutable_softmax_bias()->set_rows(static_cast<int>(biases.size()));
    model.pos_network.mutable_softmax_bias()->clear_value();
    for (float b : biases) model.pos_network.mutable_softmax_bias()->add_value(b);
    // The network is serialized again after the edits, since the file entry holds bytes and would
    // not follow later changes to the message.
    model.files["pos-network.pb"] = model.pos_network.SerializeAsString();
    if (tag_map != nullptr) model.files["tags.tfm"] = tag_map;
  }
  writer::SortReorderingTestModel model;
};

TEST(SimplePOSTaggerTest, TagsEveryTokenWithTheBestScoringTag) {
  struct Case {
    const char* name;
    std::vector<float> biases;
    const char* tag_map;
    std::vector<std::string> tags;
  };
  // A null tag_map keeps the three tags of the test model. The first case needs its own map, with
  // one tag for its one output.
  const Case kCases[] = {
      {"one output", {0.5f}, "1\nNN 3\n", {"NN", "NN", "NN"}},
      {"second best", {0.0f, 2.0f, 1.0f}, nullptr, {"VB", "VB", "VB"}},
      {"tie keeps the lower number", {1.0f, 3.0f, 3.0f}, nullptr, {"VB", "VB", "VB"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Tagger tagger(c.biases, c.tag_map);
    // The context receives a view of the image, so the image is declared first and destroyed last.
    const writer::AlignedImage image(tagger.model.Image());
    ScopedInMemoryModel context("pos-test", image.view());
    SimplePOSTagger pos(&context);
    ASSERT_TRUE(pos.IsValid()) << pos.status();
    Sentence sentence = MakeSentence({"a", "bb", "c"});
    pos.Analyze(&sentence);
    EXPECT_EQ(Tags(sentence), c.tags);
    Sentence empty;
    pos.Analyze(&empty);
    EXPECT_EQ(empty.token_size(), 0);
  }
}

// Two outputs face a single tag and the second output wins, so tagging fails at the first token
// and both tags stay empty.
TEST(SimplePOSTaggerTest, AScoreWithoutTagStopsTaggingThere) {
  Tagger tagger({0.0f, 1.0f}, "1\nNN 3\n");
  const writer::AlignedImage image(tagger.model.Image());
  ScopedInMemoryModel context("pos-test", image.view());
  SimplePOSTagger pos(&context);
  ASSERT_TRUE(pos.IsValid());
  // Capture starts after construction, so the lines searched below come from Analyze.
  lexora::testing::ScopedLogCapture logs;
  Sentence sentence = MakeSentence({"a", "b"});
  pos.Analyze(&sentence);
  EXPECT_EQ(Tags(sentence), (std::vector<std::string>{"", ""}));
  bool logged = false;
  for (const auto& line : logs.lines()) {
    logged |= line.message.find("Invalid POS tag index 1 not in [0, 1)") != std::string::npos;
  }
  EXPECT_TRUE(logged);
}

// Each round removes one file from an otherwise complete model, so the refusal can be put down to
// that file.
TEST(SimplePOSTaggerTest, ATaggerWithoutModelDoesNothing) {
  const char* kMissing[] = {"pos-network.pb", "tags.tfm"};
  for (const char* file : kMissing) {
    SCOPED_TRACE(file);
    writer::SortReorderingTestModel model;
    model.Build();
    model.files.erase(file);
    const writer::AlignedImage image(model.Image());
    ScopedInMemoryModel context("pos-test", image.view());
    SimplePOSTagger pos(&context);
    EXPECT_FALSE(pos.IsValid());
    EXPECT_EQ(pos.status().code(), absl::StatusCode::kInvalidArgument);
    Sentence sentence = MakeSentence({"a"});
    pos.Analyze(&sentence);
    EXPECT_EQ(Tags(sentence), (std::vector<std::string>{""}));
  }
  SimplePOSTagger no_context(nullptr);
  EXPECT_FALSE(no_context.IsValid());
}

}  // namespace
}  // namespace nlp_pelk::mobile
