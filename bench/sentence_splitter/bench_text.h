// Deterministic texts of about one megabyte for the sentence and script benchmarks.
#ifndef LEXORA_BENCH_SENTENCE_SPLITTER_BENCH_TEXT_H_
#define LEXORA_BENCH_SENTENCE_SPLITTER_BENCH_TEXT_H_

#include <cstdint>
#include <string>
#include <vector>

namespace lexora::bench {

inline constexpr size_t kBenchTextBytes = 1 << 20;

// A small linear congruential generator: the same text on every run.
class Lcg {
 public:
  uint32_t Next(uint32_t n) {
    state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>((state_ >> 33) % n);
  }

 private:
  uint64_t state_ = 42;
};

// English prose: words, commas, abbreviations, quotes, numbers and the three end marks.
inline std::string EnglishText() {
  static const std::vector<std::string> words = {
      "the", "house", "was", "quiet", "and", "Dr.", "Smith", "walked", "in", "on", "3.",
      "May", "he", "said", "\"Stop.\"", "then", "left", "a", "cat", "(see", "below)", "of",
      "U.S.", "policy", "which", "is", "not", "new,", "but", "it", "works", "1999", "e.g.",
      "many", "people", "think", "so"};
  static const char* ends[] = {".", "?", "!", "."};
  Lcg lcg;
  std::string text;
  while (text.size() < kBenchTextBytes) {
    const uint32_t n = 5 + lcg.Next(15);
    std::string sentence = "It";
    for (uint32_t i = 0; i < n; ++i) sentence += " " + words[lcg.Next(words.size())];
    text += sentence + ends[lcg.Next(4)] + " ";
  }
  return text;
}

// Simplified Chinese: common characters, commas and the full-width end marks.
inline std::string ChineseText() {
  static const std::vector<std::string> chars = {
      "的", "一", "是", "不", "了", "人", "我", "在", "有", "他", "这", "为", "之", "大", "来",
      "以", "个", "中", "上", "们", "到", "说", "国", "和", "地", "也", "子", "时", "道", "出",
      "万", "与", "丑", "发", "后", "过", "经", "么", "学", "机", "电", "话", "这", "样", "书"};
  static const char* ends[] = {"。", "？", "！", "。"};
  Lcg lcg;
  std::string text;
  while (text.size() < kBenchTextBytes) {
    const uint32_t n = 8 + lcg.Next(30);
    for (uint32_t i = 0; i < n; ++i) {
      text += chars[lcg.Next(chars.size())];
      if (lcg.Next(10) == 0) text += "，";
    }
    text += ends[lcg.Next(4)];
  }
  return text;
}

}  // namespace lexora::bench

#endif  // LEXORA_BENCH_SENTENCE_SPLITTER_BENCH_TEXT_H_
