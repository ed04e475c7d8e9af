// Where the build put the modules, defined in units that nlp/spm/CMakeLists.txt writes into
// the build tree: a path compiled into a unit of the source tree would make every other
// checkout compile it again instead of taking it from the shared compiler cache. Internal
// to nlp/spm/.
#ifndef LEXORA_NLP_SPM_INTERNAL_MODULE_PATHS_H_
#define LEXORA_NLP_SPM_INTERNAL_MODULE_PATHS_H_

namespace lexora::spm::internal {

extern const char kBuiltModulePath[];         // in lexora_nlp_spm
extern const char kBuiltTrainerModulePath[];  // in lexora_nlp_spm_testing

}  // namespace lexora::spm::internal

#endif  // LEXORA_NLP_SPM_INTERNAL_MODULE_PATHS_H_
