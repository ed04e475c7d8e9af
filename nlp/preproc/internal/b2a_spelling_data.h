// The British-to-American spelling list compiled into the program.
#ifndef LEXORA_NLP_PREPROC_INTERNAL_B2A_SPELLING_DATA_H_
#define LEXORA_NLP_PREPROC_INTERNAL_B2A_SPELLING_DATA_H_

#include <string_view>

namespace nlp {

// Lines ending in "\n": "#" comments, and "british<TAB>american" pairs of lower-case words,
// sorted by British form: b2a_spelling_data.txt (written by generate_b2a_spelling_data.py),
// compiled in.
std::string_view B2ASpellingData();

}  // namespace nlp

#endif  // LEXORA_NLP_PREPROC_INTERNAL_B2A_SPELLING_DATA_H_
