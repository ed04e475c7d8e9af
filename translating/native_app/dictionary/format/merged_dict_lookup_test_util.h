// The lookup tests' package: a small de-en dictionary with phrases, an n-gram node,
// Translates values of every kind and transliterations, written by the test writer.
#ifndef LEXORA_TRANSLATING_NATIVE_APP_DICTIONARY_FORMAT_MERGED_DICT_LOOKUP_TEST_UTIL_H_
#define LEXORA_TRANSLATING_NATIVE_APP_DICTIONARY_FORMAT_MERGED_DICT_LOOKUP_TEST_UTIL_H_

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "tools/merged_dict_writer/dict_file_builder.h"
#include "translating/native_app/dictionary/format/merged_dict_lookup.h"
#include "translating/native_app/dictionary/format/merged_dict_test_util.h"

namespace translating::native_app::mergeddict::testing {

namespace dw = ::lexora::dict_writer;

// One-byte words sort by their hash classes, then byte-wise.
inline std::vector<std::string> SortedByHash(const dw::EncodingTables& enc, std::vector<std::string> w) {
  auto key = [&](const std::string& s) {
    std::string k;
    for (unsigned char c : s) k.push_back(static_cast<char>(std::max<int8_t>(enc.ha[c], 0)));
    return k;
  };
  std::sort(w.begin(), w.end(), [&](const std::string& a, const std::string& b) {
    return key(a) != key(b) ? key(a) < key(b) : a < b;
  });
  return w;
}

inline const std::string kResumeAccented = "r\x81sum\x81";  // résumé in the toy encoding

// A de-en package read with source de (side A). State is MergedDictImage, or the full
// state for tests that add components.
template <typename State>
class LookupFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    enc_ = ToyLatinEncoding();
    enc_.ha['k'] = enc_.ha['c'];  // k and c share a near-match class
    dw::DictFileBuilder builder("de", "en");
    builder.AddEncoding(enc_);

    source_words_ = SortedByHash(enc_, {"a", "das", "ist", "haus", "paris", "resume",
                                        kResumeAccented, "cat"});
    std::vector<uint32_t> numbers;
    const auto words_a = builder.AddWords(kSegSharedWordsLangA, 2, source_words_, {}, &numbers);
    for (size_t i = 0; i < numbers.size(); ++i) src_[source_words_[i]] = numbers[i];

    const std::vector<std::string> target_words =
        SortedByHash(enc_, {"the", "is", "house", "paris", "resume", "cv", "x"});
    const auto words_b = builder.AddWords(kSegSharedWordsLangB, 2, target_words, {}, &numbers);
    for (size_t i = 0; i < numbers.size(); ++i) trg_[target_words[i]] = numbers[i];

    // Phrases (side B): OPT [the, 0, is] (the 0 ends the option); Non-opt [cv] then
    // [resume, x] with delta 200.
    dw::Widths pw;
    pw.w[1] = 12;
    pw.w[3] = 8;
    pw.w[4] = 3;
    dw::PhraseRecord opt;
    opt.opt = true;
    opt.slots = {3};
    opt.options = {dw::PhraseOption{0, {trg_["the"], 0, trg_["is"]}}};
    dw::PhraseRecord plain;
    plain.options = {dw::PhraseOption{0, {trg_["cv"]}},
                     dw::PhraseOption{200, {trg_["resume"], trg_["x"]}}};
    const auto phrases =
        builder.AddPhrases(kSegPhrasesLangB, words_b.nextnum, {opt, plain}, pw, {}, {words_b, {}});
    phrase_opt_ = phrases.firstnum;
    phrase_plain_ = phrases.firstnum + 1;

    // N-gram node (side B): "haus" alone gives house (cost 16); "haus ist" gives is (cost 8);
    // "haus paris" gives paris for the whole input alone.
    dw::Widths nw;
    nw.w[0] = 8;
    nw.w[1] = 23;
    nw.w[2] = 9;
    std::vector<std::pair<uint32_t, uint32_t>> children = {
        {src_["ist"], dw::TranslationValue(trg_["is"], 8)},
        {src_["paris"], dw::TranslationValue(trg_["paris"], 4088)}};
    std::vector<uint32_t> nodes;
    builder.AddNgrams(kSegNgramsLangB, phrases.nextnum,
                      {dw::NgramNode{dw::TranslationValue(trg_["house"], 16), children}}, nw,
                      {phrases, {}}, &nodes);
    ngram_ = nodes[0];

    std::vector<uint32_t> values(source_words_.size(), 0);
    auto set = [&](const std::string& w, uint32_t v) { values[src_[w] - 2] = v; };
    set("das", dw::TranslationValue(phrase_opt_, 0));
    set("ist", dw::TranslationValue(trg_["is"], 0));
    set("haus", dw::TranslationValue(ngram_, 0));
    set("paris", dw::TranslationValue(trg_["paris"], 4088));
    set(kResumeAccented, dw::TranslationValue(phrase_plain_, 24));
    set("resume", 1);  // identity
    builder.AddTranslates(kSegTranslatesLangA, 2, values, 23, 9, {words_a, words_b});

    std::vector<uint32_t> mapping(words_b.nextnum, 0);
    std::vector<uint32_t> translit_numbers;
    mapping[trg_["house"]] = 2;
    mapping[trg_["paris"]] = 3;
    builder.AddTransliteration(kSegTransliterationLangB, 2, {"haus", "pari"}, mapping,
                               &translit_numbers);
    EXPECT_THAT(translit_numbers, ::testing::ElementsAre(2, 3));
    builder.AddEnd();
    file_ = builder.Finish();
    ASSERT_TRUE(BindForTest({MemoryArea{U8(file_), static_cast<uint32_t>(file_.size())}},
                                     0, &state_));
  }

  std::vector<uint32_t> Records(std::vector<uint32_t> ids) {
    std::vector<uint32_t> records;
    DoTranslateSrcnumVec(state_, ids, &records);
    return records;
  }

  dw::EncodingTables enc_;
  std::vector<std::string> source_words_;
  std::map<std::string, uint32_t> src_, trg_;
  uint32_t phrase_opt_ = 0, phrase_plain_ = 0, ngram_ = 0;
  std::string file_;
  State state_;
};

}  // namespace translating::native_app::mergeddict::testing

#endif  // LEXORA_TRANSLATING_NATIVE_APP_DICTIONARY_FORMAT_MERGED_DICT_LOOKUP_TEST_UTIL_H_
