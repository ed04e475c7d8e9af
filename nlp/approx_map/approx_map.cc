/*
 * Loads a string-keyed map from a memory block and answers look-ups in it. Loading follows the
 * stored order of container check, parameters, value table, table set and seed. Each step starts
 * where the one before left the reader, so none can be moved or left out. A look-up hashes the key
 * with the loaded seed, so a map without its seed could not find its own keys.
 */
#include "nlp/approx_map/approx_map.h"

#include "base/logging.h"
#include "util/hash/hash.h"

namespace nlp {

uint64_t StringApproxMapHash::operator()(const std::string& key, uint64_t seed) const {
  return Lexorx_Hash64StringWithSeed(key.data(), key.size(), seed);
}

StringApproxMap::~ApproxMap() {
  if (tables_ != nullptr) ApproxBuilderUtilLoader::DeleteTables(tables_, mask_);
}

StringApproxMap* StringApproxMap::GetApproxMap(void* input, uint64_t size,
                                               uint64_t* bytes_loaded, int padding_factor) {
  LX_CHECK(padding_factor > 0);
  LX_CHECK(input != nullptr);
  LX_CHECK(bytes_loaded != nullptr);
  approx_map::MemReader reader(input, size);
  StringApproxMap* map = GetApproxMap(&reader, padding_factor);
  *bytes_loaded = reader.GetNumLoadedBytes();
  return map;
}

StringApproxMap* StringApproxMap::GetApproxMap(approx_map::InputReader* reader,
                                               int padding_factor) {
  LX_CHECK(reader != nullptr);
  if (!IsApproxContainerFile(reader, padding_factor)) {
    LX_LOG(WARNING) << "File not recognized as ApproxContainer.";
    return nullptr;
  }
  ApproxParams params;
  if (!LoadApproxParams(reader, padding_factor, &params)) {
    LX_LOG(WARNING) << "Failed to load ApproxParams.";
    return nullptr;
  }
  if (!ValidateApproxParams(params)) {
    LX_LOG(WARNING) << "Invalid ApproxParams.";
    return nullptr;
  }
  std::unique_ptr<StringApproxMap> map(new StringApproxMap(params));
  // On failure the unique_ptr destroys the half-loaded map. If the table set was already read, as
  // when only the seed is cut short, the destructor frees it.
  if (!map->Load(reader, padding_factor)) {
    LX_LOG(WARNING) << "Could not load ApproxMap data.";
    return nullptr;
  }
  return map.release();
}

bool StringApproxMap::Load(approx_map::InputReader* reader, int padding_factor) {
  LX_CHECK(reader != nullptr);
  value_table_.reset(ValueTable<long long>::LoadValueTable(reader, padding_factor));
  if (value_table_ == nullptr) {
    LX_LOG(WARNING) << "ValueTable not initialized.";
    return false;
  }
  tables_ = ApproxBuilderUtilLoader::LoadTables(reader, padding_factor, &mask_);
  if (tables_ == nullptr) {
    LX_LOG(WARNING) << "Failed to load set of ApproxTables.";
    return false;
  }
  if (!approx_map::ReadValue(reader, &seed_)) {
    LX_LOG(WARNING) << "Could not load seed.";
    return false;
  }
  return approx_map::SkipPadding(reader, sizeof(seed_), padding_factor);
}

bool StringApproxMap::GetValue(const std::string& key, long long* value) const {
  return Query(StringApproxMapHash()(key, seed_), value);
}

bool StringApproxMap::Query(const uint64_t& hash, long long* value) const {
  uint64_t code = ~uint64_t{0};
  // The mask keeps the index within 0 .. mask_: with mask_ = 3, a hash ending in binary 10 goes to
  // tables_[2]. A miss returns here, before value is touched.
  if (!tables_[hash & mask_]->Query(hash, &code)) return false;
  return value_table_->CodeToValue(code, value);
}

}  // namespace nlp
