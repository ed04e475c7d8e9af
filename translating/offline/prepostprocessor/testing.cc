/*
 * Builds a tiny word-piece model and a matching vocabulary in memory, so that tests can predict
 * each id by hand. The file map and the parameters use the same two names and are meant to be
 * loaded together.
 */
#include "translating/offline/prepostprocessor/testing.h"

#include "nlp/preproc/wpm/wpm_test_model.h"

namespace translating::offline::prepostprocessor::testing {
namespace {

constexpr char kBow[] = "\xE2\x96\x81";
constexpr char kUnk[] = "\xE2\x96\x85";

// Prefixes the word-start mark, so B("hel") is the piece that opens a word.
std::string B(const std::string& rest) { return kBow + rest; }

}  // namespace

// Traced for "haus" with its mark: 1 3 10 11 12 becomes 20 10 11 12, then 28 11 12, then 28 29,
// and finally the single symbol 30.
std::string WordPieceModelBytes() {
  // Units 1 to 12; a merge makes its symbol from two others, lowest merged id first.
  return nlp::testing::MakeModel(
             {{kBow, 1}, {kUnk, 2}, {"h", 3}, {"e", 4}, {"l", 5}, {"o", 6}, {"w", 7},
              {"r", 8}, {"d", 9}, {"a", 10}, {"u", 11}, {"s", 12}},
             {{B("h"), 20}, {"el", 21}, {B("hel"), 22}, {"lo", 23}, {B("w"), 24},
              {B("wo"), 25}, {"ld", 26}, {B("ha"), 28}, {"us", 29},
              {B("haus"), 30}},
             {{1, 3, 20}, {4, 5, 21}, {20, 21, 22}, {5, 6, 23}, {1, 7, 24}, {24, 6, 25},
              {5, 9, 26}, {20, 10, 28}, {11, 12, 29}, {28, 29, 30}})
      .SerializeAsString();
}

// A word's position is its id, counted from 0, so the order must match the constants in testing.h.
std::string VocabText() {
  return "<unk>\n<s>\n</s>\n" + B("hel") + "\nlo\n" + B("wo") + "\nr\nld\n" + B("haus") + "\n";
}

quorrel::device::mt::embedded::ModelFileMap WordPieceFiles() {
  quorrel::device::mt::embedded::ModelFileMap files;
  files["wpm.model"] = quorrel::device::mt::embedded::InMemoryFileHandle::Create(
      WordPieceModelBytes());
  files["wpm.vocab"] = quorrel::device::mt::embedded::InMemoryFileHandle::Create(VocabText());
  return files;
}

quorrel::device::ops::WpmProcessorParams WordPieceParams() {
  quorrel::device::ops::WpmProcessorParams params;
  params.set_model_file("wpm.model");
  params.set_vocab_file("wpm.vocab");
  return params;
}

}  // namespace translating::offline::prepostprocessor::testing
