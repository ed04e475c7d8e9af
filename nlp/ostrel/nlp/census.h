// Named running statistics of a decode: counters of hypotheses, the chosen jump width and
// the processor and wall time of the decoding steps. Each statistic is a Tracker of count,
// sum, sum of squares, minimum and maximum. They feed diagnostics only.
//
// A census belongs to one decoder on one thread; nothing is locked.
#ifndef LEXORA_NLP_OSTREL_NLP_CENSUS_H_
#define LEXORA_NLP_OSTREL_NLP_CENSUS_H_

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/logging.h"
#include "nlp/ostrel/base/timer.h"
#include "nlp/ostrel/nlp/census.pb.h"

namespace ostrel_nlp {

template <typename T>
struct Tracker {
  T num = 0;
  T sum = 0;
  T sum2 = 0;
  T min = std::numeric_limits<T>::max();
  T max = std::numeric_limits<T>::lowest();

  void Add(T x) {
    if constexpr (std::is_floating_point_v<T>) {
      num += 1;
      sum += x;
      sum2 = std::fma(x, x, sum2);
    } else {
      // Wrapping arithmetic: a long run must not overflow into undefined behaviour.
      using U = std::make_unsigned_t<T>;
      num = static_cast<T>(static_cast<U>(num) + 1u);
      sum = static_cast<T>(static_cast<U>(sum) + static_cast<U>(x));
      sum2 = static_cast<T>(static_cast<U>(sum2) + static_cast<U>(x) * static_cast<U>(x));
    }
    if (x < min) min = x;
    if (x > max) max = x;
  }
};

// The type code (CensusPB_Type) of a tracker's value type.
template <typename T>
constexpr int CensusTypeOf() {
  if constexpr (std::is_same_v<T, int>) return CensusPB::INT32;
  if constexpr (std::is_same_v<T, long long>) return CensusPB::INT64;
  if constexpr (std::is_same_v<T, unsigned int>) return CensusPB::UINT32;
  if constexpr (std::is_same_v<T, unsigned long long>) return CensusPB::UINT64;
  if constexpr (std::is_same_v<T, float>) return CensusPB::FLOAT;
  if constexpr (std::is_same_v<T, double>) return CensusPB::DOUBLE;
  return CensusPB::UNKNOWN;
}

class Census {
 public:
  struct Obj {
    virtual ~Obj() = default;
  };
  template <typename V>
  struct ObjT : Obj {
    V value;
  };
  struct Item {
    std::unique_ptr<Obj> obj;
    int type = CensusPB::UNKNOWN;
  };

  Census() = default;
  Census(Census&&) = default;
  Census& operator=(Census&&) = default;
  ~Census() { Clear(); }

  // The tracker named `name`, created when absent. REQUIRES: an existing tracker of that
  // name has value type T.
  template <typename T>
  Tracker<T>& Get(const std::string& name) {
    constexpr int type = CensusTypeOf<T>();
    static_assert(type != CensusPB::UNKNOWN, "unsupported tracker type");
    auto [it, inserted] = items_.try_emplace(name);
    Item* item = &it->second;
    if (inserted) {
      item->obj = std::make_unique<ObjT<Tracker<T>>>();
      item->type = type;
    }
    LX_CHECK(type == item->type) << name;
    return static_cast<ObjT<Tracker<T>>*>(item->obj.get())->value;
  }

  void Clear() { items_.clear(); }
  bool empty() const { return items_.empty(); }
  const std::map<std::string, Item>& items() const { return items_; }

  // Adds the counts and sums of `other`'s trackers to the ones of the same names here
  // (created when absent) and widens their ranges. Merging a census into itself doubles
  // counts and sums.
  void Merge(const Census& other);

  // Per tracker, in name order and separated by tabs: name/num=, /sum=, /mean=, /std=,
  // /min=, /max=. Empty for an empty census.
  std::string Print() const;

  // The five tracker values go to item fields 2 to 6 in tracker order (num to max).
  void Serialize(CensusPB* pb) const;
  // Replaces the content; an item whose values are not all of one valid type is skipped.
  void Deserialize(const CensusPB& pb);

 private:
  std::map<std::string, Item> items_;
};

// Census groups by survey name.
class Censuses {
 public:
  Census& operator[](const std::string& name) { return surveys_[name]; }
  const std::map<std::string, Census>& surveys() const { return surveys_; }

  // Per survey in name order: the name directly followed by its census's Print(); lines
  // joined by "\n".
  std::string Print() const;
  void Merge(const Censuses& other);
  void Serialize(CensusesPB* pb) const;
  void Deserialize(const CensusesPB& pb);

 private:
  std::map<std::string, Census> surveys_;
};

// Add the interval's processor, wall and idle (wall minus processor, at least 0) seconds
// to the double trackers name + "/CPU", "/Wall" and "/Idle".
void Add(std::string_view name, const ostrel_base::Timer::Cycle& cycle, Census* census);
// As Add, but each tracker then holds exactly that one value.
void Set(std::string_view name, const ostrel_base::Timer::Cycle& cycle, Census* census);

}  // namespace ostrel_nlp

#endif  // LEXORA_NLP_OSTREL_NLP_CENSUS_H_
