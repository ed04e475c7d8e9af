// Value tables: the approximate tables answer a key with a dense code 0 .. n - 1, and a value
// table turns the code into the stored value. Two stored forms:
//
//   type 1, explicit: u32 1, i64 n (>= 1), n strictly increasing 8-byte values, padding
//   type 2, implicit: u32 2, u64 n (!= 0), the 8-byte minimum; code i stands for min + i
//
// followed by the padding on the block's own length (12 + 8n, or 20). Tables copy their
// values, and an explicit table finds a value's code by its place among them; the memory
// block may go after loading. Immutable once loaded; queries may run on any number of threads.
#ifndef LEXORA_NLP_APPROX_MAP_VALUE_TABLE_H_
#define LEXORA_NLP_APPROX_MAP_VALUE_TABLE_H_

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "base/logging.h"
#include "nlp/approx_map/input_reader.h"

namespace nlp {

inline constexpr uint32_t kExplicitValueTableType = 1;
inline constexpr uint32_t kImplicitValueTableType = 2;

template <typename T>
class ValueTable {
 public:
  static_assert(sizeof(T) == 8 && std::is_integral_v<T>, "values are stored as 8-byte integers");

  virtual ~ValueTable() = default;
  // False (value untouched) for a code outside 0 .. num_values() - 1.
  virtual bool CodeToValue(const uint64_t& code, T* value) const = 0;
  virtual bool ValueToCode(const T& value, uint64_t* code) const = 0;
  // Appends the block without its padding.
  virtual bool Save(std::string* out) = 0;
  virtual int GetType() = 0;
  virtual uint64_t memory_size_in_bytes() const = 0;
  virtual bool LoadData(approx_map::InputReader* reader, int padding_factor) = 0;
  // Building side: the keys of values are the values to encode.
  virtual bool EncodeValues(const std::map<T, int64_t>& values) = 0;
  virtual uint64_t num_values() const = 0;

  // Reads one block; null (after a warning) on failure. The caller owns the result.
  static ValueTable<T>* LoadValueTable(approx_map::InputReader* reader, int padding_factor);
};

template <typename T>
class ExplicitValueTable : public ValueTable<T> {
 public:
  bool CodeToValue(const uint64_t& code, T* value) const override {
    if (code >= values_.size()) return false;
    *value = values_[code];
    return true;
  }
  bool ValueToCode(const T& value, uint64_t* code) const override {
    const auto it = std::lower_bound(values_.begin(), values_.end(), value);
    if (it == values_.end() || *it != value) return false;
    *code = static_cast<uint64_t>(it - values_.begin());
    return true;
  }
  bool Save(std::string* out) override;
  int GetType() override { return kExplicitValueTableType; }
  uint64_t memory_size_in_bytes() const override { return 8 * values_.size(); }
  bool LoadData(approx_map::InputReader* reader, int padding_factor) override;
  bool EncodeValues(const std::map<T, int64_t>& values) override;
  uint64_t num_values() const override { return values_.size(); }

 private:
  std::vector<T> values_;
};

template <typename T>
class ImplicitValueTable : public ValueTable<T> {
 public:
  bool CodeToValue(const uint64_t& code, T* value) const override {
    if (code >= num_values_) return false;
    *value = Offset(min_, code);
    return true;
  }
  bool ValueToCode(const T& value, uint64_t* code) const override {
    if (num_values_ == 0 || value < min_ || value > max_) return false;
    *code = static_cast<uint64_t>(value) - static_cast<uint64_t>(min_);
    return true;
  }
  bool Save(std::string* out) override;
  int GetType() override { return kImplicitValueTableType; }
  uint64_t memory_size_in_bytes() const override { return 16; }
  bool LoadData(approx_map::InputReader* reader, int padding_factor) override;
  bool EncodeValues(const std::map<T, int64_t>& values) override;
  uint64_t num_values() const override { return num_values_; }

 private:
  // min + delta, wrapping as unsigned arithmetic does (a stored range may wrap).
  static T Offset(T base, uint64_t delta) {
    return static_cast<T>(static_cast<uint64_t>(base) + delta);
  }

  uint64_t num_values_ = 0;
  T min_ = 0;
  T max_ = 0;
};

// Creates the empty table for a stored type code.
template <typename T>
class ValueTableFactory {
 public:
  // Reads the u32 type and returns the empty table of that form, or null.
  static std::unique_ptr<ValueTable<T>> LoadValueTableImpl(approx_map::InputReader* reader);
};

namespace value_table_internal {

template <typename T>
void AppendRaw(std::string* out, const T& v) {
  char bytes[sizeof(T)];
  std::memcpy(bytes, &v, sizeof(T));
  out->append(bytes, sizeof(T));
}

}  // namespace value_table_internal

template <typename T>
bool ExplicitValueTable<T>::Save(std::string* out) {
  if (out == nullptr) {
    LX_LOG(WARNING) << "String uninitialized.";
    return false;
  }
  if (values_.empty()) {
    LX_LOG(WARNING) << "No values stored.";
    return false;
  }
  value_table_internal::AppendRaw(out, kExplicitValueTableType);
  value_table_internal::AppendRaw(out, static_cast<int64_t>(values_.size()));
  for (const T& v : values_) value_table_internal::AppendRaw(out, v);
  return true;
}

template <typename T>
bool ExplicitValueTable<T>::LoadData(approx_map::InputReader* reader, int padding_factor) {
  int64_t n = 0;
  if (!approx_map::ReadValue(reader, &n)) {
    LX_LOG(WARNING) << "Failed to read num_values.";
    return false;
  }
  LX_LOG(INFO) << "Loading " << n << " values into ValueTable.";
  if (n < 1) {
    LX_LOG(WARNING) << "Wrong number of values.";
    return false;
  }
  // The count is outside input: it must fit in the bytes left before anything is kept.
  if (static_cast<uint64_t>(n) > reader->GetNumAvailableBytes() / sizeof(T)) {
    LX_LOG(WARNING) << "Not enough bytes: available " << reader->GetNumAvailableBytes()
                    << " < required " << static_cast<uint64_t>(n) * sizeof(T);
    LX_LOG(WARNING) << "Failed to read value.";
    return false;
  }
  values_.clear();
  values_.reserve(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) {
    T value;
    if (!approx_map::ReadValue(reader, &value)) {
      LX_LOG(WARNING) << "Failed to read value.";
      return false;
    }
    if (!values_.empty() && !(value > values_.back())) {
      LX_LOG(WARNING) << "Values should be increasing.";
      return false;
    }
    values_.push_back(value);
  }
  return approx_map::SkipPadding(reader, 12 + 8 * static_cast<uint64_t>(n), padding_factor);
}

template <typename T>
bool ExplicitValueTable<T>::EncodeValues(const std::map<T, int64_t>& values) {
  if (!values_.empty()) {
    LX_LOG(WARNING) << "Already encoded values.";
    return false;
  }
  values_.reserve(values.size());
  for (const auto& [value, unused] : values) values_.push_back(value);
  return true;
}

template <typename T>
bool ImplicitValueTable<T>::Save(std::string* out) {
  if (out == nullptr) {
    LX_LOG(WARNING) << "String uninitialized.";
    return false;
  }
  if (num_values_ == 0) {
    LX_LOG(WARNING) << "No values stored.";
    return false;
  }
  value_table_internal::AppendRaw(out, kImplicitValueTableType);
  value_table_internal::AppendRaw(out, num_values_);
  value_table_internal::AppendRaw(out, min_);
  return true;
}

template <typename T>
bool ImplicitValueTable<T>::LoadData(approx_map::InputReader* reader, int padding_factor) {
  uint64_t n = 0;
  if (!approx_map::ReadValue(reader, &n)) {
    LX_LOG(WARNING) << "Failed to read number of values.";
    return false;
  }
  if (n == 0) {
    LX_LOG(WARNING) << "No values stored.";
    return false;
  }
  T min = 0;
  if (!approx_map::ReadValue(reader, &min)) {
    LX_LOG(WARNING) << "Failed to read min value.";
    return false;
  }
  num_values_ = n;
  min_ = min;
  max_ = Offset(min, n - 1);
  return approx_map::SkipPadding(reader, 20, padding_factor);
}

template <typename T>
bool ImplicitValueTable<T>::EncodeValues(const std::map<T, int64_t>& values) {
  LX_CHECK(this->num_values_ == 0) << "Already encoded values.";
  LX_CHECK(!values.empty()) << "No values to encode.";
  min_ = values.begin()->first;
  max_ = values.rbegin()->first;
  num_values_ = static_cast<uint64_t>(max_) - static_cast<uint64_t>(min_) + 1;
  LX_CHECK(this->num_values_ > 0) << "No values to encode.";
  return true;
}

template <typename T>
std::unique_ptr<ValueTable<T>> ValueTableFactory<T>::LoadValueTableImpl(
    approx_map::InputReader* reader) {
  uint32_t type = 0;
  if (!approx_map::ReadValue(reader, &type)) {
    LX_LOG(WARNING) << "Failed to read value_table_type.";
    return nullptr;
  }
  if (type == kImplicitValueTableType) return std::make_unique<ImplicitValueTable<T>>();
  if (type == kExplicitValueTableType) return std::make_unique<ExplicitValueTable<T>>();
  // Package data: an unknown form fails the load instead of stopping the process.
  LX_LOG(WARNING) << "Unrecognized ValueTable implementation in file: " << type;
  return nullptr;
}

template <typename T>
ValueTable<T>* ValueTable<T>::LoadValueTable(approx_map::InputReader* reader,
                                             int padding_factor) {
  std::unique_ptr<ValueTable<T>> table = ValueTableFactory<T>::LoadValueTableImpl(reader);
  if (table == nullptr) {
    LX_LOG(WARNING) << "Failed to initialize ValueTable.";
    return nullptr;
  }
  if (!table->LoadData(reader, padding_factor)) {
    LX_LOG(WARNING) << "Failed to load data in ValueTable.";
    return nullptr;
  }
  return table.release();
}

}  // namespace nlp

#endif  // LEXORA_NLP_APPROX_MAP_VALUE_TABLE_H_
