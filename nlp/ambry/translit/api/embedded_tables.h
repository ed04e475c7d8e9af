// The file tables of transliteration's compiled-in data (written by lexora_embed_files).
// Readers go through "/memfile/" paths once the process initialisation has mounted the
// tables (portable_init.h); only the locale-tag table is read from its record directly.
#ifndef LEXORA_NLP_AMBRY_TRANSLIT_API_EMBEDDED_TABLES_H_
#define LEXORA_NLP_AMBRY_TRANSLIT_API_EMBEDDED_TABLES_H_

#include <cstddef>

#include "base/memfile.h"

// The transliteration configurations, "nlp/ambry/translit/api/config/<service>.binarypb".
const lexora::FileToc* memfiles_embed_internal_create();
size_t memfiles_embed_internal_size();

// The pipeline graph configurations, "nlp/ambry/translit/api/pipeline/config/...".
const lexora::FileToc* exec_graphs_embed_internal_create();
size_t exec_graphs_embed_internal_size();

namespace translit::api {

// One record: the serialized LocaleTags table.
const lexora::FileToc* locale_tags_embed_create();
size_t locale_tags_embed_size();

}  // namespace translit::api

#endif  // LEXORA_NLP_AMBRY_TRANSLIT_API_EMBEDDED_TABLES_H_
