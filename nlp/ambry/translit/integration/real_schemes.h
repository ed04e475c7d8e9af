// The Korean and Chinese romanisers' schemes at their real size, written from the word
// lists Debian installs (their paths fixed when the build is configured): the Korean one
// from every reading of hanja.txt, the Chinese one from the luna word table and the Unihan
// kMandarin readings.
#ifndef LEXORA_NLP_AMBRY_TRANSLIT_INTEGRATION_REAL_SCHEMES_H_
#define LEXORA_NLP_AMBRY_TRANSLIT_INTEGRATION_REAL_SCHEMES_H_

#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "tools/input_scheme_writer/input_scheme_writer.h"

namespace translit::testing {

// The word lists themselves, read from the installed files: the Korean readings, and the
// Chinese luna words followed by the Unihan characters (both lists or an error).
absl::StatusOr<std::vector<lexora::tools::input_scheme_writer::SchemeWord>>
ReadRealKoreanWords();
absl::StatusOr<std::vector<lexora::tools::input_scheme_writer::SchemeWord>>
ReadRealChineseWords();

// Writes the scheme's files into `directory`, which is made if missing. The word lists
// are read once per process.
absl::StatusOr<lexora::tools::input_scheme_writer::WrittenScheme> WriteRealKoreanScheme(
    const std::string& directory);
absl::StatusOr<lexora::tools::input_scheme_writer::WrittenScheme> WriteRealChineseScheme(
    const std::string& directory);

}  // namespace translit::testing

#endif  // LEXORA_NLP_AMBRY_TRANSLIT_INTEGRATION_REAL_SCHEMES_H_
