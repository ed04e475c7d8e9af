// Writes a token dictionary file, behind its type-name header, from a list on standard
// input:
//
//   input_model_writer trie OUTPUT [CATEGORY LANGUAGE]     lines "source<TAB>code"
//   input_model_writer direct OUTPUT [CATEGORY LANGUAGE]   lines "first_code_point length"
//   input_model_writer mapping OUTPUT [CATEGORY LANGUAGE]  lines "character<TAB>token_id"
//   input_model_writer korean OUTPUT [CATEGORY LANGUAGE]   lines "source<TAB>code", syllables
//                                                          stored as jamo
//   input_model_writer korean-reversed OUTPUT [CATEGORY LANGUAGE]  the same, keys reversed
//   input_model_writer korean-sm OUTPUT [CATEGORY LANGUAGE]        no input: the composing
//   input_model_writer korean-sm-romaja OUTPUT [CATEGORY LANGUAGE] dictionary, general or
//                                                                  romaja input
//
// Numbers may be decimal or 0x-prefixed hexadecimal.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "i18n/input/engine/lib/string_utils.h"
#include "tools/input_model_writer/input_model_writer.h"
#include "tools/input_model_writer/korean_model_writer.h"

namespace {

namespace writer = lexora::tools::input_model_writer;

uint64_t Number(const std::string& text) { return std::strtoull(text.c_str(), nullptr, 0); }

int Fail(const std::string& message) {
  std::cerr << "input_model_writer: " << message << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 5) {
    return Fail("usage: input_model_writer trie|direct|mapping|korean|korean-reversed|korean-sm|"
                "korean-sm-romaja OUTPUT [CATEGORY LANGUAGE]");
  }
  const std::string kind = argv[1];
  writer::hmm::CodepointDictionaryMetaData meta;
  if (argc == 5) {
    meta.category = static_cast<int32_t>(std::strtol(argv[3], nullptr, 0));
    meta.language = static_cast<int32_t>(std::strtol(argv[4], nullptr, 0));
  }
  std::string line;
  std::string image;
  if (kind == "trie" || kind == "korean" || kind == "korean-reversed") {
    std::vector<writer::SourceToken> tokens;
    while (std::getline(std::cin, line)) {
      const size_t tab = line.find('\t');
      if (tab == std::string::npos) continue;
      tokens.push_back({line.substr(0, tab), static_cast<uint32_t>(Number(line.substr(tab + 1)))});
    }
    std::unique_ptr<writer::hmm::TokenDictionary> dictionary;
    if (kind == "trie") {
      dictionary = writer::BuildTrieTokenDictionary(tokens, meta.category, meta.language, false);
    } else {
      dictionary = writer::BuildKoreanTokenDictionary(tokens, meta.category, meta.language,
                                                      kind == "korean-reversed");
    }
    if (dictionary == nullptr) return Fail("the tokens make no trie token dictionary");
    image = writer::NameHeadedDictionaryImage(*dictionary);
  } else if (kind == "korean-sm" || kind == "korean-sm-romaja") {
    auto dictionary = writer::BuildKoreanSMTokenDictionary(meta.category, meta.language,
                                                           kind == "korean-sm-romaja" ? 1 : 0);
    if (dictionary == nullptr) return Fail("the rules make no composing dictionary");
    image = writer::NameHeadedDictionaryImage(*dictionary);
  } else if (kind == "direct") {
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
    while (std::getline(std::cin, line)) {
      std::istringstream fields(line);
      std::string start, length;
      if (fields >> start >> length) {
        ranges.emplace_back(static_cast<uint32_t>(Number(start)),
                            static_cast<uint32_t>(Number(length)));
      }
    }
    image = writer::NameHeadedDictionaryImage(*writer::BuildDirectTokenDictionary(meta, ranges));
  } else if (kind == "mapping") {
    std::vector<std::pair<uint32_t, uint64_t>> characters;
    while (std::getline(std::cin, line)) {
      const size_t tab = line.find('\t');
      if (tab == std::string::npos) continue;
      characters.emplace_back(
          static_cast<uint32_t>(
              z18a_vuvir::engine::string_utils::Utf8StringToChar32(line.substr(0, tab))),
          Number(line.substr(tab + 1)));
    }
    image =
        writer::NameHeadedDictionaryImage(*writer::BuildMappingTokenDictionary(meta, characters));
  } else {
    return Fail("unknown kind " + kind);
  }
  if (image.empty()) return Fail("the dictionary cannot be written");
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out.write(image.data(), static_cast<std::streamsize>(image.size()));
  return out.good() ? 0 : Fail(std::string("cannot write ") + argv[2]);
}
