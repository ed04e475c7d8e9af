/*
 * Hands out the embedded abbreviation list as a view of the embedded bytes, without a copy, after
 * checking that the first table entry has a name.
 */
#include "translate/lib/sentence_splitter/abbreviation_data.h"

#include "base/logging.h"
#include "base/memfile.h"

namespace translate::sentence_splitter {

// The compiled-in abbreviation_data.txt (written by lexora_embed_files).
const lexora::FileToc* abbreviation_files_create();

std::string_view AbbreviationData() {
  const lexora::FileToc* file = abbreviation_files_create();
  LX_CHECK(file->name != nullptr) << "abbreviation_data.txt is not compiled in";
  return std::string_view(file->data, file->size);
}

}  // namespace translate::sentence_splitter
