/*
 * Romanizes Hangul by arithmetic on code points rather than by a lexicon. GetKoreanPronunciation
 * splits each precomposed syllable into indexes for three token tables and looks one code point
 * ahead to choose the form of a final consonant. NormalizeInput joins the resulting tokens and
 * turns a failure into an empty string. The class is registered as an input normalizer, so that it
 * can be created by name.
 */
#include "i18n/input/engine/hmm/internal/storage/korean_pronunciation_generator.h"

#include <memory>

#include "absl/strings/str_join.h"
#include "i18n/input/engine/lib/string_utils.h"

namespace z18a_vuvir::engine::hmm {
namespace {

constexpr char32_t kFirstSyllable = 0xAC00;
// The range holds 11172 = 19 x 588 syllables, so an offset inside it gives an initial of at most
// 18 and stays within the table of initials.
constexpr char32_t kLastSyllable = 0xD7A3;
constexpr int kSyllablesPerInitial = 588;  // 21 medials x 28 finals
constexpr int kFinalsPerMedial = 28;

// Indexed by the initial; ㅇ (11) is silent.
constexpr const char* kInitialTokens[19] = {"g_",  "kk_", "n_", "d_",  "tt_",   "r_", "m_",
                                            "b_",  "pp_", "s_", "ss_", nullptr, "j_", "jj_",
                                            "ch_", "k_",  "t_", "p_",  "h_"};

constexpr const char* kMedialTokens[21] = {"a_",  "ae_", "ya_", "yae_", "eo_", "e_",  "yeo_",
                                           "ye_", "o_",  "wa_", "wae_", "oe_", "yo_", "u_",
                                           "wo_", "we_", "wi_", "yu_",  "eu_", "ui_", "i_"};

struct FinalTokens {
  const char* plain;    // before anything but a silent-initial syllable
  const char* liaison;  // carried into a following silent-initial syllable
};

// Indexed by the final (0: none). The double finals other than ㄲ and ㅆ have no token.
constexpr FinalTokens kFinalTokens[28] = {
    {nullptr, nullptr},  // none
    {"k_", "g_"},        // ㄱ
    {"k_", "kk_"},       // ㄲ
    {nullptr, nullptr},  // ㄳ
    {"n_", "n_"},        // ㄴ
    {nullptr, nullptr},  // ㄵ
    {nullptr, nullptr},  // ㄶ
    {"t_", "d_"},        // ㄷ
    {"l_", "r_"},        // ㄹ
    {nullptr, nullptr},  // ㄺ
    {nullptr, nullptr},  // ㄻ
    {nullptr, nullptr},  // ㄼ
    {nullptr, nullptr},  // ㄽ
    {nullptr, nullptr},  // ㄾ
    {nullptr, nullptr},  // ㄿ
    {nullptr, nullptr},  // ㅀ
    {"m_", "m_"},        // ㅁ
    {"p_", "b_"},        // ㅂ
    {nullptr, nullptr},  // ㅄ
    {"t_", "s_"},        // ㅅ
    {"t_", "ss_"},       // ㅆ
    {"ng_", "ng_"},      // ㅇ
    {"t_", "j_"},        // ㅈ
    {"t_", "ch_"},       // ㅊ
    {"k_", "k_"},        // ㅋ
    {"t_", "t_"},        // ㅌ
    {"p_", "p_"},        // ㅍ
    {"t_", "h_"},        // ㅎ
};

}  // namespace

bool KoreanPronunciationGenerator::IsStartedWithNoSoundJamo(int32_t code_point) {
  // The silent initial has index 11: 0xAC00 + 11 x 588 = 0xC544, and its block of 588 syllables
  // ends at 0xC78F.
  return code_point >= 0xC544 && code_point <= 0xC78F;
}

bool KoreanPronunciationGenerator::GetKoreanPronunciation(std::string_view text,
                                                          std::vector<std::string>* tokens) {
  tokens->clear();
  std::vector<char32_t> code_points;
  string_utils::SplitToUnicodePoints(text, &code_points);
  for (size_t i = 0; i < code_points.size(); ++i) {
    const char32_t p = code_points[i];
    if (p < kFirstSyllable || p > kLastSyllable) {
      tokens->push_back(string_utils::Char32ToUtf8String(p));
      continue;
    }
    // For 먹 (U+BA39) the offset is 3641: 3641 / 588 = 6 gives m_, the remainder 113 / 28 = 4 gives
    // eo_, and 3641 % 28 = 1 is the final ㄱ. The final can be taken from the whole offset because
    // 588 is a multiple of 28.
    const int c = static_cast<int>(p - kFirstSyllable);
    const int initial = c / kSyllablesPerInitial;
    const int medial = (c % kSyllablesPerInitial) / kFinalsPerMedial;
    const int final = c % kFinalsPerMedial;
    if (kInitialTokens[initial] != nullptr) tokens->push_back(kInitialTokens[initial]);
    tokens->push_back(kMedialTokens[medial]);
    if (final == 0) continue;
    const FinalTokens& final_tokens = kFinalTokens[final];
    // The initial and medial of this syllable have already been added at this point.
    if (final_tokens.plain == nullptr) return false;
    // The bound is tested first, so the last syllable takes the plain form without reading past
    // the end.
    const bool liaison = i + 1 < code_points.size() &&
                         IsStartedWithNoSoundJamo(static_cast<int32_t>(code_points[i + 1]));
    tokens->push_back(liaison ? final_tokens.liaison : final_tokens.plain);
  }
  return true;
}

std::string KoreanPronunciationGenerator::NormalizeInput(const std::string& input) const {
  std::vector<std::string> tokens;
  // Drops the partial tokens. Empty input also gives an empty string, so a caller cannot tell the
  // two cases apart by the result.
  if (!GetKoreanPronunciation(input, &tokens)) return std::string();
  return absl::StrJoin(tokens, " ");
}

LX_REGISTER_FACTORY(InputNormalizerInterfaceRegisterer, "KoreanPronunciationGenerator", [] {
  return std::unique_ptr<InputNormalizerInterface>(new KoreanPronunciationGenerator);
})

}  // namespace z18a_vuvir::engine::hmm
