// Opens a SentencePiece module with a symbol scope of its own. Internal to nlp/spm/.
#ifndef LEXORA_NLP_SPM_INTERNAL_OPEN_MODULE_H_
#define LEXORA_NLP_SPM_INTERNAL_OPEN_MODULE_H_

#include <dlfcn.h>

namespace lexora::spm::internal {

// Null on failure (dlerror() says why). RTLD_DEEPBIND keeps the library's bundled protobuf
// apart from the process's; the sanitizer runtimes refuse that flag, so sanitizer builds
// give the module (built without the sanitizers) a link-map namespace of its own instead,
// with its own C and C++ runtimes: only plain C data and code pointers cross the interface.
inline void* OpenModule(const char* path) {
#ifdef LEXORA_SPM_OWN_NAMESPACE
  return dlmopen(LM_ID_NEWLM, path, RTLD_NOW | RTLD_LOCAL);
#else
  return dlopen(path, RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
#endif
}

}  // namespace lexora::spm::internal

#endif  // LEXORA_NLP_SPM_INTERNAL_OPEN_MODULE_H_
