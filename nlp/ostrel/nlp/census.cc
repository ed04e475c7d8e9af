/*
 * Merges and prints the trackers of a census and converts them to and from protocol messages,
 * although the map stores them with their value types erased. Each walk over the items hands the
 * stored type code to VisitType, which calls a generic lambda with a typed null pointer. The
 * lambda takes T from that pointer and reaches the tracker through TrackerOf or Get. Writing picks
 * a Unit field by T, and reading recovers the type from the field that is set. Censuses applies
 * the same operations survey by survey.
 */
#include "nlp/ostrel/nlp/census.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace ostrel_nlp {
namespace {

constexpr char kUnsupportedType[] = "unsupported type";

// Calls f with a null pointer of the tracker value type that `type` codes.
template <typename F>
void VisitType(int type, F&& f) {
  // The pointer is never read; the lambdas use only its static type, which turns the run-time code
  // into a template argument.
  switch (type) {
    case CensusPB::INT32:
      return f(static_cast<int*>(nullptr));
    case CensusPB::INT64:
      return f(static_cast<long long*>(nullptr));
    case CensusPB::UINT32:
      return f(static_cast<unsigned int*>(nullptr));
    case CensusPB::UINT64:
      return f(static_cast<unsigned long long*>(nullptr));
    case CensusPB::FLOAT:
      return f(static_cast<float*>(nullptr));
    case CensusPB::DOUBLE:
      return f(static_cast<double*>(nullptr));
    default:
      LX_LOG(FATAL) << kUnsupportedType;
  }
}

// The cast is unchecked, so T must be the type that item.type codes. Callers get T from
// VisitType(item.type), and Census::Get sets the object and its code together.
template <typename T>
const Tracker<T>& TrackerOf(const Census::Item& item) {
  return static_cast<const Census::ObjT<Tracker<T>>*>(item.obj.get())->value;
}

// Doubles: 15 significant digits, or 17 when 15 do not read back.
std::string DoubleText(double v) {
  char buffer[64];
  std::snprintf(buffer, sizeof(buffer), "%.15g", v);
  // 0.1 + 0.2 prints as 0.3 with 15 digits, which reads back as another double, so the text
  // becomes 0.30000000000000004.
  if (std::strtod(buffer, nullptr) != v) std::snprintf(buffer, sizeof(buffer), "%.17g", v);
  return buffer;
}

// Floats: the fewest significant digits that read back.
std::string FloatText(float v) {
  char buffer[64];
  // 0.5 reads back at precision 1, while 16777216 gives 2e+07 there and needs precision 8.
  for (int precision = 1; precision < 9; ++precision) {
    std::snprintf(buffer, sizeof(buffer), "%.*g", precision, static_cast<double>(v));
    if (std::strtof(buffer, nullptr) == v) return buffer;
  }
  // Nine significant digits identify every finite float, so this last form needs no check.
  std::snprintf(buffer, sizeof(buffer), "%.9g", static_cast<double>(v));
  return buffer;
}

template <typename T>
std::string ValueText(T v) {
  if constexpr (std::is_same_v<T, float>) {
    return FloatText(v);
  } else if constexpr (std::is_same_v<T, double>) {
    return DoubleText(v);
  } else {
    return std::to_string(v);
  }
}

// One branch remains for each supported T. Its setter also records the type, which Deserialize
// reads back through type_case().
template <typename T>
void SetUnit(T v, CensusPB::Unit* unit) {
  if constexpr (std::is_same_v<T, int>) unit->set_int32_value(v);
  if constexpr (std::is_same_v<T, long long>) unit->set_int64_value(v);
  if constexpr (std::is_same_v<T, unsigned int>) unit->set_uint32_value(v);
  if constexpr (std::is_same_v<T, unsigned long long>) unit->set_uint64_value(v);
  if constexpr (std::is_same_v<T, float>) unit->set_float_value(v);
  if constexpr (std::is_same_v<T, double>) unit->set_double_value(v);
}

// Reading a field other than the one set yields a default value and no error, so Deserialize
// compares the type cases before it calls this.
template <typename T>
T UnitValue(const CensusPB::Unit& unit) {
  if constexpr (std::is_same_v<T, int>) return unit.int32_value();
  if constexpr (std::is_same_v<T, long long>) return unit.int64_value();
  if constexpr (std::is_same_v<T, unsigned int>) return unit.uint32_value();
  if constexpr (std::is_same_v<T, unsigned long long>) return unit.uint64_value();
  if constexpr (std::is_same_v<T, float>) return unit.float_value();
  if constexpr (std::is_same_v<T, double>) return unit.double_value();
}

void FillTracker(const std::string& name, const ostrel_base::Timer::Cycle& cycle, bool set,
                 Census* census) {
  // Nanoseconds become seconds: 3000000 gives 0.003. With cpu 3000000 and wall 2000000 the
  // difference is -1000000, which the max turns into 0 idle.
  const double values[3] = {cycle.cpu * 1e-9, cycle.wall * 1e-9,
                            std::max<double>(0, cycle.wall - cycle.cpu) * 1e-9};
  const char* suffixes[3] = {"/CPU", "/Wall", "/Idle"};
  for (int i = 0; i < 3; ++i) {
    Tracker<double>& t = census->Get<double>(name + suffixes[i]);
    // A fresh tracker has its extreme min and max back, so the following Add makes both equal to
    // the one new value.
    if (set) t = Tracker<double>();
    t.Add(values[i]);
  }
}

}  // namespace

void Census::Merge(const Census& other) {
  for (const auto& [name, item] : other.items_) {
    VisitType(item.type, [&, &name = name, &item = item](auto* tag) {
      using T = std::remove_pointer_t<decltype(tag)>;
      const Tracker<T> from = TrackerOf<T>(item);  // a copy: `other` may be this census
      // Get stops the program when the name exists here with another type. When a census is merged
      // into itself, Get finds each name, so the map being walked does not grow.
      Tracker<T>& to = Get<T>(name);
      to.num += from.num;
      to.sum += from.sum;
      to.sum2 += from.sum2;
      // A tracker without values has min at the largest value of T and max at the lowest, so it
      // leaves the other side's range unchanged.
      to.min = std::min(to.min, from.min);
      to.max = std::max(to.max, from.max);
    });
  }
}

std::string Census::Print() const {
  std::string out;
  for (const auto& [name, item] : items_) {
    VisitType(item.type, [&, &name = name, &item = item](auto* tag) {
      using T = std::remove_pointer_t<decltype(tag)>;
      const Tracker<T>& t = TrackerOf<T>(item);
      // A fresh tracker has num 0; dividing by at least 1 gives a mean and std of 0 where 0 / 0
      // would give NaN.
      const double n = std::max(static_cast<double>(t.num), 1.0);
      const double mean = static_cast<double>(t.sum) / n;
      // Population deviation from the running sums: for 1 and 3, sum2 is 10, so 10 / 2 - 2 * 2 = 1
      // and std is 1. Rounding can push the difference slightly below 0, and fabs keeps sqrt from
      // returning NaN.
      const double std = std::sqrt(std::fabs(static_cast<double>(t.sum2) / n - mean * mean));
      if (!out.empty()) out += "\t";
      out += name + "/num=" + ValueText(t.num) + "\t" + name + "/sum=" + ValueText(t.sum) + "\t" +
             name + "/mean=" + DoubleText(mean) + "\t" + name + "/std=" + DoubleText(std) + "\t" +
             name + "/min=" + ValueText(t.min) + "\t" + name + "/max=" + ValueText(t.max);
    });
  }
  return out;
}

void Census::Serialize(CensusPB* pb) const {
  pb->Clear();
  for (const auto& [name, item] : items_) {
    VisitType(item.type, [&, &name = name, &item = item](auto* tag) {
      using T = std::remove_pointer_t<decltype(tag)>;
      const Tracker<T>& t = TrackerOf<T>(item);
      CensusPB::Item* out = pb->add_item();
      out->set_name(name);
      SetUnit(t.num, out->mutable_num());
      SetUnit(t.sum, out->mutable_sum());
      SetUnit(t.sum2, out->mutable_sum2());
      SetUnit(t.min, out->mutable_min());
      SetUnit(t.max, out->mutable_max());
    });
  }
}

void Census::Deserialize(const CensusPB& pb) {
  Clear();
  for (const CensusPB::Item& in : pb.item()) {
    // The number of the set field serves directly as the type code, so the field numbers of Unit
    // must equal the CensusPB type codes.
    const int type = in.num().type_case();
    // Five unset values would agree with one another, so TYPE_NOT_SET is ruled out here and cannot
    // reach VisitType.
    const bool uniform = type != CensusPB::Unit::TYPE_NOT_SET && in.sum().type_case() == type &&
                         in.sum2().type_case() == type && in.min().type_case() == type &&
                         in.max().type_case() == type;
    if (!uniform) continue;  // not written by Serialize
    VisitType(type, [&](auto* tag) {
      using T = std::remove_pointer_t<decltype(tag)>;
      // A repeated name with another type would fail the check in Get and end the program, so the
      // earlier item stays. A repeat with the same type overwrites the earlier values.
      if (items_.count(in.name()) && items_.at(in.name()).type != type) return;
      Tracker<T>& t = Get<T>(in.name());
      t.num = UnitValue<T>(in.num());
      t.sum = UnitValue<T>(in.sum());
      t.sum2 = UnitValue<T>(in.sum2());
      t.min = UnitValue<T>(in.min());
      t.max = UnitValue<T>(in.max());
    });
  }
}

std::string Censuses::Print() const {
  std::string out;
  // Testing out.empty() would not do: a first survey with an empty name and no trackers writes
  // nothing, yet a line break must follow it.
  bool first = true;
  for (const auto& [name, census] : surveys_) {
    if (!first) out += "\n";
    first = false;
    out += name + census.Print();
  }
  return out;
}

void Censuses::Merge(const Censuses& other) {
  for (const auto& [name, census] : other.surveys_) surveys_[name].Merge(census);
}

void Censuses::Serialize(CensusesPB* pb) const {
  pb->Clear();
  for (const auto& [name, census] : surveys_) {
    CensusesPB::Survey* survey = pb->add_survey();
    survey->set_name(name);
    census.Serialize(survey->mutable_census());
  }
}

void Censuses::Deserialize(const CensusesPB& pb) {
  surveys_.clear();
  for (const CensusesPB::Survey& survey : pb.survey()) {
    // Census::Deserialize clears its target first, so of several entries with one survey name the
    // last one replaces the others.
    surveys_[survey.name()].Deserialize(survey.census());
  }
}

void Add(std::string_view name, const ostrel_base::Timer::Cycle& cycle, Census* census) {
  FillTracker(std::string(name), cycle, false, census);
}

void Set(std::string_view name, const ostrel_base::Timer::Cycle& cycle, Census* census) {
  FillTracker(std::string(name), cycle, true, census);
}

}  // namespace ostrel_nlp
