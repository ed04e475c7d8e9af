// The string approximate map: strings to signed 64-bit values, keys not stored. A key is
// hashed with the map's seed, one table of the set answers the hash with a code, and the
// value table turns the code into the value. A key never stored is usually absent but may,
// at the tables' false-positive rate, yield some stored value.
//
//   container start and ApproxParams (see approx_container.h)
//   value-table block over int64
//   table set
//   u64 seed, padding on 8
#ifndef LEXORA_NLP_APPROX_MAP_APPROX_MAP_H_
#define LEXORA_NLP_APPROX_MAP_APPROX_MAP_H_

#include <cstdint>
#include <memory>
#include <string>

#include "nlp/approx_map/approx_container.h"
#include "nlp/approx_map/approx_params.pb.h"
#include "nlp/approx_map/approx_table.h"
#include "nlp/approx_map/input_reader.h"
#include "nlp/approx_map/value_table.h"

namespace nlp {

struct StringApproxMapHash {
  uint64_t operator()(const std::string& key, uint64_t seed) const;
};

template <typename K, typename V, typename H>
class ApproxMap;

template <>
class ApproxMap<std::string, long long, StringApproxMapHash> : public ApproxContainer {
 public:
  ~ApproxMap() override;
  ApproxMap(const ApproxMap&) = delete;
  ApproxMap& operator=(const ApproxMap&) = delete;

  // The caller owns the result; null on failure. *bytes_loaded receives the bytes consumed
  // either way. The block must outlive the map. REQUIRES: padding_factor > 0, data and
  // bytes_loaded not null.
  static ApproxMap* GetApproxMap(void* data, uint64_t size, uint64_t* bytes_loaded,
                                 int padding_factor);
  static ApproxMap* GetApproxMap(approx_map::InputReader* reader, int padding_factor);

  bool GetValue(const std::string& key, long long* value) const;
  bool Query(const uint64_t& hash, long long* value) const;

  const ValueTable<long long>& value_table() const { return *value_table_; }
  const ApproxParams& params() const { return params_; }
  uint64_t seed() const { return seed_; }

 private:
  explicit ApproxMap(const ApproxParams& params) : params_(params) {}
  bool Load(approx_map::InputReader* reader, int padding_factor);

  ApproxParams params_;
  std::unique_ptr<ValueTable<long long>> value_table_;
  uint32_t mask_ = 0;
  ApproxTable** tables_ = nullptr;
  uint64_t seed_ = 0;
};

using StringApproxMap = ApproxMap<std::string, long long, StringApproxMapHash>;

}  // namespace nlp

#endif  // LEXORA_NLP_APPROX_MAP_APPROX_MAP_H_
