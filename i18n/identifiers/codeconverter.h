// The common interface of the identifier converters (language codes, regions, scripts,
// currencies, the language enumeration, ICU locales) and two generic table-driven
// implementations.
//
// Converters are filled in their constructors and only read afterwards, so a built
// converter may be used from any number of threads without locks.
#ifndef LEXORA_I18N_IDENTIFIERS_CODECONVERTER_H_
#define LEXORA_I18N_IDENTIFIERS_CODECONVERTER_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "absl/container/flat_hash_map.h"
#include "absl/container/node_hash_map.h"
#include "absl/strings/ascii.h"
#include "base/logging.h"
#include "base/strings.h"

namespace i18n_identifiers {

// How acceptable an outside form is, from worst to best.
enum CodeStatus : int32_t {
  ILL_FORMED = 0,
  UNKNOWN = 1,
  DEPRECATED = 2,
  SYNONYM = 3,
  CANONICAL = 4,
};

// Converts between an internal value (`Code...`) and an outside form (`Other...`).
// Conversions never fail: what cannot be converted yields GetUnknown(), and the status
// operations tell why.
template <typename CodeArg, typename OtherArg, typename CodeResult, typename OtherResult>
class CodeConverter {
 public:
  virtual OtherResult ToOther(CodeArg code) const = 0;
  virtual CodeResult FromOther(OtherArg other) const = 0;
  virtual CodeStatus GetStatusFromOther(OtherArg other) const = 0;
  virtual CodeStatus GetStatus(CodeArg code) const = 0;
  virtual CodeResult GetUnknown() const = 0;
  virtual ~CodeConverter() = default;
};

// A converter over two hash maps filled by Add(). Concrete converters supply the status
// operations and the unknown value; the unknown value must have been added, or ToOther()
// of an absent code stops the process.
template <typename Code, typename Other = std::string, typename CodeResult = Code,
          typename OtherResult = std::string_view>
class BasicCodeConverter : public CodeConverter<Code, std::string_view, CodeResult, OtherResult> {
 public:
  // The string stored for `code`, else the one stored for GetUnknown(). The view points
  // into the converter and stays valid for its life.
  OtherResult ToOther(Code code) const override {
    auto result = map_to_other_.find(code);
    if (result == map_to_other_.end()) result = map_to_other_.find(this->GetUnknown());
    LX_CHECK(result != map_to_other_.end()) << "... no unknown in mapping...";
    return OtherResult(result->second);
  }

  // Exact, case-sensitive lookup.
  CodeResult FromOther(std::string_view other) const override {
    auto it = map_from_other_.find(lexora::AsAbsl(other));
    return it == map_from_other_.end() ? this->GetUnknown() : CodeResult(it->second);
  }

  // Stores `code` under `other` and `other` under `code`, replacing earlier entries.
  virtual void Add(std::string_view other, Code code) {
    map_from_other_[Other(other)] = code;
    map_to_other_[code] = Other(other);
  }
  virtual bool ContainsOther(std::string_view other) const {
    return map_from_other_.contains(lexora::AsAbsl(other));
  }
  virtual bool ContainsCorvaneCode(Code code) const { return map_to_other_.contains(code); }

 protected:
  // Room for n codes before they are added: a table grown as they come rehashed every
  // entry several times at the start of each process.
  void Reserve(size_t n) {
    map_from_other_.reserve(n);
    map_to_other_.reserve(n);
  }

 private:
  absl::flat_hash_map<Other, Code> map_from_other_;
  // Node-based so that views handed out by ToOther() never move.
  absl::node_hash_map<Code, Other> map_to_other_;
};

// Letter case of stored and looked-up strings.
enum CaseMode : int32_t {
  kUpperCase = 0,     // "CAD"
  kInitialUpper = 1,  // "Latn"
  kLowerCase = 2,     // "latn"
};

// Brings an ASCII identifier into the case of `case_mode`. Text with a byte of 128 or
// above is logged as an error and returned unchanged.
std::string NormalizeIdentifierCase(std::string_view text, int32_t case_mode);

// A converter whose outside strings are stored and looked up in one letter case, so that
// lookups ignore ASCII case.
template <typename Code, typename CodeResult = Code>
class CaseNormalizingStringConverter
    : public BasicCodeConverter<Code, std::string, CodeResult, std::string_view> {
 public:
  explicit CaseNormalizingStringConverter(int32_t case_mode) : case_mode_(case_mode) {}

  // GetUnknown() for empty or non-ASCII text; otherwise the exact lookup of the text in
  // canonical case.
  CodeResult FromOther(std::string_view text) const override {
    if (text.empty() || !lexora::IsAscii(text)) return this->GetUnknown();
    return BasicCodeConverter<Code, std::string, CodeResult, std::string_view>::FromOther(
        Normalize(text));
  }

  void Add(std::string_view text, Code code) override {
    BasicCodeConverter<Code, std::string, CodeResult, std::string_view>::Add(Normalize(text),
                                                                             code);
  }

  std::string Normalize(std::string_view text) const {
    return NormalizeIdentifierCase(text, case_mode_);
  }

  int32_t case_mode() const { return case_mode_; }

 private:
  int32_t case_mode_;
};

}  // namespace i18n_identifiers

#endif  // LEXORA_I18N_IDENTIFIERS_CODECONVERTER_H_
