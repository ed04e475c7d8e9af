// A small sort-reordering model for tests: a memory image whose task specification names
// parser features of every kind the reorderer registers and part-of-speech features, with
// a three-tag map ("NN", "VB", "JJ"), a reordering network whose output biases alone decide
// (all weights zero), a one-output tagger network (every token gets "NN") and a cluster map
// written by the string-map writer.
#ifndef LEXORA_TOOLS_MEMORY_IMAGE_WRITER_SORT_REORDERING_TEST_MODEL_H_
#define LEXORA_TOOLS_MEMORY_IMAGE_WRITER_SORT_REORDERING_TEST_MODEL_H_

#include <map>
#include <string>

#include "nlp/pelk/components/common/mobile/embedding_network.pb.h"
#include "nlp/pelk/components/common/mobile/task_spec.pb.h"

namespace lexora::memory_image_writer {

struct SortReorderingTestModel {
  // Scores of SHIFT, SWAP and APPEND. Preferring SWAP over APPEND reverses every sentence;
  // preferring APPEND keeps the order.
  float shift_bias = 0.0f;
  float swap_bias = 2.0f;
  float append_bias = 1.0f;
  int alignment = 16;

  nlp_pelk::mobile::TaskSpec spec;
  nlp_pelk::mobile::EmbeddingNetworkProto network;
  nlp_pelk::mobile::EmbeddingNetworkProto pos_network;
  std::map<std::string, std::string> files;  // by file name

  // Fills spec, network, pos_network and files from the settings above.
  void Build();
  // The image of spec and files (after Build; edit them in between to break the model).
  std::string Image() const;
};

// Built and written in one go.
std::string WriteSortReorderingTestModel(float shift_bias, float swap_bias, float append_bias);

}  // namespace lexora::memory_image_writer

#endif  // LEXORA_TOOLS_MEMORY_IMAGE_WRITER_SORT_REORDERING_TEST_MODEL_H_
