// Writer of whole input-engine schemes for romanisation: from a word list it writes, into
// one directory, "data_scheme.jpg", "setting_scheme.jpg" and one blob per data id, every
// blob made by the project's own builders and persisted by the models' Persist.
//
// Both schemes let the engine romanise a native-script word given as one string input:
// its characters become tokens of a token dictionary, a static dictionary maps the
// token sequence to its romanised values (each syllable followed by "_", syllables joined
// by blanks: "an_ nyeong_", "zhong_ guo_"), and the state decoder reads the words with
// its dictionary and unknown-word sub-decoders.
//
// Korean: the engine's input normalizer rewrites each Hangul word as its pronunciation
// tokens joined by blanks ("a_ n_ n_ yeo_ ng_"), and the engine appends every character
// of that; so the token dictionary holds the pronunciation tokens and the blank, and a
// word's key is its tokens with a blank between each two.
// Besides the words, every syllable a pronunciation can hold is a word valued with its
// romanisation ("m_ eo_" as "meo_"), at a cost far above any listed word's, so that with
// the search on a word the list lacks reads syllable by syllable: 먹어, "m_ eo_ g_ eo_",
// as "meo_ geo_".
// Chinese: a direct token dictionary over the Han ranges, one token per character.
//
// The token decoder is the breadth-first one, over a forward token dictionary (Korean) or
// the direct one (Chinese); a character no token covers becomes an unknown token, which
// the unknown-word decoder reads as itself. Word keys are stored as the dictionary state
// decoder pushes them: the last token first.
#ifndef LEXORA_TOOLS_INPUT_SCHEME_WRITER_INPUT_SCHEME_WRITER_H_
#define LEXORA_TOOLS_INPUT_SCHEME_WRITER_INPUT_SCHEME_WRITER_H_

#include <cstdint>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "i18n/input/engine/hmm/internal/storage/data_manager.h"
#include "i18n/input/engine/hmm/internal/storage/setting_manager.h"

namespace lexora::tools::input_scheme_writer {

inline constexpr char kDataSchemeFile[] = "data_scheme.jpg";
inline constexpr char kSettingSchemeFile[] = "setting_scheme.jpg";

// One romanised value of a native-script word; a word may have several.
struct SchemeWord {
  std::string word;
  std::string value;
  double count = 1;  // relative frequency; repeated (word, value) rows add up
};

struct SchemeOptions {
  // Field 1 of the setting scheme, used when the enrolling side gives no engine id.
  std::string engine_id;
  // Decoder setting field 38; 0 leaves the Viterbi search and the language model off, and
  // a text is read as one word. Otherwise the search runs, without a language model (the
  // scheme's model list is empty), and joins words: 中国 as 中 and 国, "zhong_ guo_".
  int32_t viterbi_order = 3;
  // Decoder setting field 13: input is refused once it has this many vertices (a Korean
  // syllable takes up to 8: its tokens and the blanks between them).
  int32_t max_input_length = 4096;
};

// What was written.
struct WrittenScheme {
  size_t words = 0;    // rows stored (a repeated (word, value) row counts again)
  size_t skipped = 0;  // rows left out: a character without a token, or count 0
  size_t syllables = 0;  // Korean: the pronunciation-syllable rows stored besides the words
  std::vector<std::string> files;  // file names in the directory, schemes first
  uint64_t bytes = 0;              // their total size
};

// The Korean scheme of engine "ko-en" (unless the options name another), over the
// pronunciation tokens of the words.
absl::StatusOr<WrittenScheme> WriteKoreanScheme(const std::vector<SchemeWord>& words,
                                                const SchemeOptions& options,
                                                const std::string& directory);

// The Chinese scheme of engine "zh-en" (unless the options name another), over the
// characters of the Han ranges.
absl::StatusOr<WrittenScheme> WriteChineseScheme(const std::vector<SchemeWord>& words,
                                                 const SchemeOptions& options,
                                                 const std::string& directory);

// Enrols the scheme written into the directory as a language package's is enrolled: its
// data scheme into the data manager (paths relative to the directory), its setting scheme
// into the setting manager under the engine id and the user.
absl::Status EnrollScheme(const std::string& directory, const std::string& engine_id,
                          const std::string& user_id,
                          ::z18a_vuvir::engine::hmm::DataManager* data_manager,
                          ::z18a_vuvir::engine::hmm::SettingManager* setting_manager);

// The romanisation of a word of precomposed Hangul syllables, syllable by syllable (lead,
// vowel and final as the pronunciation tokens spell them): "an_ nyeong_" for 안녕. Empty
// when a character is no syllable or its final has no token.
std::string RomanizeHangul(std::string_view word);

// Pinyin syllables separated by blanks, as a value: tone marks removed, ü written v as
// the luna word list writes it, each syllable followed by "_" ("zhōng guó" → "zhong_
// guo_"). Empty when the text holds no syllable.
std::string PinyinValue(std::string_view syllables);

// Readers of the real word lists, from their text.
// hanja.txt (lines "reading:hanja:meaning"): each distinct reading the pronunciation
// generator can tokenise, romanised, counted by its lines.
std::vector<SchemeWord> ReadHanjaReadings(std::istream& in);
// luna_pinyin.table.txt, the whole word table (rows "word<TAB>syllables<TAB>count" among
// "#" lines): the rows, counts plus 1 as counts (a word counted 0 is still a word).
std::vector<SchemeWord> ReadLunaTable(std::istream& in);
// Unihan_Readings.txt: every kMandarin reading of a character, the first counted 2, the
// others 1.
std::vector<SchemeWord> ReadUnihanMandarin(std::istream& in);

}  // namespace lexora::tools::input_scheme_writer

#endif  // LEXORA_TOOLS_INPUT_SCHEME_WRITER_INPUT_SCHEME_WRITER_H_
