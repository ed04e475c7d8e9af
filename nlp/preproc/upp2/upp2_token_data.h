// The list of protected tokens the universal preprocessor loads into its token matcher
// (the line format is that of UniversalTokenMatcher::LoadFromString).
#ifndef LEXORA_NLP_PREPROC_UPP2_UPP2_TOKEN_DATA_H_
#define LEXORA_NLP_PREPROC_UPP2_UPP2_TOKEN_DATA_H_

namespace nlp::universal_preprocessor {

extern const char upp2_token_data[];

}  // namespace nlp::universal_preprocessor

#endif  // LEXORA_NLP_PREPROC_UPP2_UPP2_TOKEN_DATA_H_
