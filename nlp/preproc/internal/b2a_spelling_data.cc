/*
 * Hands out the embedded spelling list as a view into the compiled-in bytes, without copying them.
 */
#include "nlp/preproc/internal/b2a_spelling_data.h"

#include "base/logging.h"
#include "base/memfile.h"

namespace nlp {

// The compiled-in b2a_spelling_data.txt (written by lexora_embed_files).
const lexora::FileToc* b2a_spelling_files_create();

std::string_view B2ASpellingData() {
  const lexora::FileToc* file = b2a_spelling_files_create();
  // A null name means the table is empty.
  LX_CHECK(file->name != nullptr) << "b2a_spelling_data.txt is not compiled in";
  return std::string_view(file->data, file->size);
}

}  // namespace nlp
