/*
 * Supplies the leaves and the parameters that a pipeline graph needs for transliteration. The leaf
 * classes register under CamelCase names during static initialization; PipelineComponent turns a
 * graph's snake_case name into that form, creates the leaf from the registry and derives language
 * and scripts from names that are locales. A leaf that needs a model or rules opens them in Load
 * and must not be applied before. A missing model therefore shows as a failed Load, on which the
 * builder leaves the leaf out of its parent.
 */
#include "nlp/ambry/translit/api/pipeline_component.h"

#include <cctype>
#include <utility>
#include <vector>

#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "base/file.h"
#include "base/status.h"
#include "base/strings.h"
#include "nlp/ambry/translit/api/fst_decoder.h"
#include "nlp/ambry/translit/api/icu_translit_model.h"
#include "nlp/ambry/translit/api/lm_rescorer.h"
#include "nlp/ambry/translit/api/locale_tag.h"
#include "nlp/ambry/translit/api/uniform_model.h"
#include "re2/re2.h"

namespace translit::api {
namespace {

using lexora::AsAbsl;
using nlp_ambry::pipeline::ConstBoolFunction;
using nlp_ambry::pipeline::Function;
using nlp_ambry::pipeline::FunctionInitParams;
using nlp_ambry::pipeline::IOMessage;
using nlp_ambry::pipeline::IOMessage_Item;
using nlp_ambry::pipeline::MultiItemFunction;
using nlp_ambry::pipeline::StringModifyFunction;

constexpr char kDefaultService[] = "default";

// Model transliteration: one item per model result.
class TranslitModelFunction : public MultiItemFunction {
 public:
  using MultiItemFunction::MultiItemFunction;

  absl::Status Load() override {
    ModelBuilder builder;
    builder.SetLanguage(params().language())
        .SetSrcScript(params().src_script())
        .SetTgtScript(params().tgt_script())
        .SetTopK(params().top_k())
        .SetService(params().service());
    return BuildModel(builder);
  }

  absl::StatusOr<IOMessage> ApplyOnItem(const IOMessage_Item& item) const override {
    IOMessage out;
    // The single-result call returns text without a score, so with a top_k of 1 the item's score
    // stays at 0.
    if (params().top_k() > 1) {
      for (auto& [text, score] : model_->GetTopKTransliterations(item.str())) {
        IOMessage_Item* result = out.add_items();
        result->set_str(std::move(text));
        result->set_score(score);
      }
    } else {
      out.add_items()->set_str(model_->GetTransliteration(item.str()));
    }
    return out;
  }

 protected:
  absl::Status BuildModel(const ModelBuilder& builder) {
    LX_ASSIGN_OR_RETURN(model_, builder.Build());
    return absl::OkStatus();
  }

 private:
  // Null until a Load has succeeded; ApplyOnItem uses it unchecked, so loading must come first.
  std::unique_ptr<const TranslitModel> model_;
};

class CacheFunction : public TranslitModelFunction {
 public:
  using TranslitModelFunction::TranslitModelFunction;

  absl::Status Load() override {
    // The lookup is set to the "full" store, and the service in the parameters is not passed on.
    ModelBuilder builder;
    builder.SetLanguage(params().language())
        .SetSrcScript(params().src_script())
        .SetTgtScript(params().tgt_script())
        .SetTopK(params().top_k())
        .SetMethodType(METHOD_CACHE)
        .SetModelStore("full");
    return BuildModel(builder);
  }
};

class ServiceCacheFunction : public TranslitModelFunction {
 public:
  using TranslitModelFunction::TranslitModelFunction;

  absl::Status Load() override {
    // The failure removes this leaf from its parent, so in a CASCADE without a particular service
    // the next member takes its place.
    if (params().service().empty() || params().service() == kDefaultService) {
      return absl::InvalidArgumentError("Service not specified for service-specific cache.");
    }
    ModelBuilder builder;
    builder.SetLanguage(params().language())
        .SetSrcScript(params().src_script())
        .SetTgtScript(params().tgt_script())
        .SetService(params().service())
        .SetTopK(params().top_k())
        .SetMethodType(METHOD_CACHE);
    return BuildModel(builder);
  }
};

// Re-ranks the whole message by a language model of the target script.
class RescoreFunction : public Function {
 public:
  using Function::Function;

  absl::Status Load() override {
    const std::string dir = lexora::file::JoinPath(
        kFullModelDir, LocaleTagInfo::TranslitTag(params().language(), params().tgt_script(), ""));
    auto rescorer = std::make_unique<LMRescorer>();
    LX_RETURN_IF_ERROR(rescorer->Load(lexora::file::JoinPath(dir, "sentence_piece_model.fst"),
                                      lexora::file::JoinPath(dir, "lm.fst"), {0.0f, 1.0f}));
    // Stored only after both files have loaded, so a failed Load does not leave a half-loaded
    // rescorer behind.
    rescorer_ = std::move(rescorer);
    return absl::OkStatus();
  }

  // Takes the message as a whole, unlike a MultiItemFunction, because candidates are ranked
  // against each other and must be handed over together. Scores from earlier steps go in, and the
  // rescorer's scores replace them.
  absl::StatusOr<IOMessage> Apply(const IOMessage& in) const override {
    std::vector<std::pair<std::string, float>> candidates;
    candidates.reserve(in.items_size());
    for (const IOMessage_Item& item : in.items()) candidates.emplace_back(item.str(), item.score());
    IOMessage out;
    for (auto& [text, score] : rescorer_->RescoreTopKTransliterations(candidates)) {
      IOMessage_Item* result = out.add_items();
      result->set_str(std::move(text));
      result->set_score(score);
    }
    return out;
  }

 private:
  std::unique_ptr<const LMRescorer> rescorer_;
};

// The rules come from a file in a directory named after language and source script; when it cannot
// be loaded, Load fails and the leaf is not built.
class IcuRewriteFunction : public StringModifyFunction {
 public:
  using StringModifyFunction::StringModifyFunction;

  absl::Status Load() override {
    return rewrite_.LoadFile(lexora::file::JoinPath(
        kFullModelDir, LocaleTagInfo::SrcLangScript(params().language(), params().src_script()),
        "icu_rewrite.txt"));
  }
  absl::StatusOr<std::string> Modify(std::string_view text) const override {
    return rewrite_.Rewrite(text);
  }

 private:
  IcuRewrite rewrite_;
};

class LowercaseFunction : public StringModifyFunction {
 public:
  using StringModifyFunction::StringModifyFunction;

  // ICU runs the two transforms in order: accents and ligatures become ASCII first, then case is
  // folded, so "Æ" goes to "AE" and then to "ae".
  absl::Status Load() override { return rewrite_.LoadIds("Latin-ASCII; Any-Lower"); }
  absl::StatusOr<std::string> Modify(std::string_view text) const override {
    return rewrite_.Rewrite(text);
  }

 private:
  IcuRewrite rewrite_;
};

// Spells out acronyms and consonant-only words through a transducer; the rest of the text
// is only lower-cased.
class SpelloutFunction : public StringModifyFunction {
 public:
  using StringModifyFunction::StringModifyFunction;

  absl::Status Load() override {
    // With language hi and Deva as the resulting script the file is HI_DEVA.fst.
    const std::string name =
        absl::StrCat(absl::AsciiStrToUpper(absl::StrCat(
                         LocaleTagInfo::LanguageOnly(params().language()), "_",
                         LocaleTagInfo::StdTgtScript(params().language(), params().src_script(),
                                                     params().tgt_script()))),
                     ".fst");
    const std::string path = lexora::file::JoinPath(kSpelloutDir, name);
    if (!lexora::file::Exists(path)) {
      return absl::NotFoundError(absl::StrCat("File not found: ", path));
    }
    auto decoder = std::make_unique<FstDecoder>();
    LX_RETURN_IF_ERROR(decoder->Load(path, /*invert=*/false));
    decoder_ = std::move(decoder);
    return absl::OkStatus();
  }

  absl::StatusOr<std::string> Modify(std::string_view text) const override {
    // The expressions are compiled once, on first use, and never destroyed, so calls from several
    // threads can share them, even while the program exits.
    static const re2::RE2& has_lower = *new re2::RE2("[a-z]");
    // The case-insensitive flag covers only the second alternative. Capitals match in runs of up
    // to 6 letters; words without vowels or y match in either case and at any length. So "USA" and
    // "tv" match and "show" does not.
    static const re2::RE2& mixed = *new re2::RE2("\\b([A-Z]{1,6}|(?i)[bcdfghj-np-tvwxz]+)\\b");
    static const re2::RE2& capitals =
        *new re2::RE2("\\b([A-Z]{1,2}|(?i)[bcdfghj-np-tvwxz]+)\\b");
    const re2::StringPiece input(text.data(), text.size());
    // Capitals say little when the whole text is in capitals, so there runs of just one or two
    // count: in "USA trip" the word USA is spelled out, in "USA TRIP" it is lower-cased, while TV
    // matches in either kind of text.
    const re2::RE2& pattern = re2::RE2::PartialMatch(input, has_lower) ? mixed : capitals;
    auto lower = [](re2::StringPiece piece) {
      return absl::AsciiStrToLower(absl::string_view(piece.data(), piece.size()));
    };
    std::string out;
    size_t pos = 0;
    re2::StringPiece match;
    // Searching the whole input from pos, not a substring, lets \b see the character before pos; a
    // cut text would begin with a false word boundary.
    while (pos <= input.size() &&
           pattern.Match(input, pos, input.size(), re2::RE2::UNANCHORED, &match, 1)) {
      const size_t start = match.data() - input.data();
      out += lower(input.substr(pos, start - pos));
      // The match is lower-cased before the transducer sees it, so "TV show" becomes the spelling
      // of "tv" followed by " show".
      out += decoder_->Transduce(lower(match));
      pos = start + match.size();
      // An empty match cannot occur (both alternatives take a letter); guard anyway.
      if (match.empty()) {
        if (pos < input.size()) out += lower(input.substr(pos, 1));
        ++pos;
      }
    }
    // Covers the text after the last match, or the whole text when nothing matched.
    if (pos < input.size()) out += lower(input.substr(pos));
    return out;
  }

 private:
  std::unique_ptr<const FstDecoder> decoder_;
};

class IsRomanizeFunction : public ConstBoolFunction {
 public:
  using ConstBoolFunction::ConstBoolFunction;
  // Evaluated at Load, after which the base class holds the answer. It needs no input item, so it
  // can serve as a SWITCH_AT_LOAD condition.
  bool GetValue() const override {
    return LocaleTagInfo::IsRomanize(params().language(), params().src_script(),
                                     params().tgt_script());
  }
};

class IsDeromanizeFunction : public ConstBoolFunction {
 public:
  using ConstBoolFunction::ConstBoolFunction;
  bool GetValue() const override { return params().src_script() == kScriptLatn; }
};

template <typename T>
bool RegisterFunction(const char* name) {
  return FunctionRegistry::Global().Register(
      name,
      [](const FunctionInitParams& params) -> std::unique_ptr<Function> {
        return std::make_unique<T>(params);
      },
      __FILE__, __LINE__);
}

// Runs during static initialization, so the leaves can be created from main on, but static
// initializers in other files cannot count on them. Each string must equal what RegistryName makes
// of the graph's name, or the leaf is not found.
const bool kFunctionsRegistered = [] {
  RegisterFunction<TranslitModelFunction>("TranslitModelFunction");
  RegisterFunction<CacheFunction>("CacheFunction");
  RegisterFunction<ServiceCacheFunction>("ServiceCacheFunction");
  RegisterFunction<RescoreFunction>("RescoreFunction");
  RegisterFunction<IcuRewriteFunction>("IcuRewriteFunction");
  RegisterFunction<LowercaseFunction>("LowercaseFunction");
  RegisterFunction<SpelloutFunction>("SpelloutFunction");
  RegisterFunction<IsDeromanizeFunction>("IsDeromanizeFunction");
  RegisterFunction<IsRomanizeFunction>("IsRomanizeFunction");
  return true;
}();

}  // namespace

// Underscores are dropped and the letter after one is raised: "is_romanize" gives
// "IsRomanizeFunction". Other letters stay as they are, and an empty name gives "Function".
std::string PipelineComponent::RegistryName(std::string_view name) {
  std::string out;
  bool upper = true;
  for (const char c : name) {
    if (c == '_') {
      upper = true;
      continue;
    }
    out.push_back(upper ? absl::ascii_toupper(static_cast<unsigned char>(c)) : c);
    upper = false;
  }
  return out + "Function";
}

absl::StatusOr<nlp_ambry::pipeline::ExecGraphDef> PipelineComponent::GetExecGraphDef(
    std::string_view service) const {
  absl::StatusOr<nlp_ambry::pipeline::ExecGraphDef> graph = GetGraphDefFromBinPb(
      lexora::file::JoinPath(kPipelineConfigDir, absl::StrCat(AsAbsl(service), ".binarypb")));
  // Any failure for a service, not just a missing file, leads to the default configuration, and
  // the first error is dropped. When the default itself was asked for, its error is returned
  // without a second read.
  if (graph.ok() || service == kDefaultService) return graph;
  return GetGraphDefFromBinPb(
      lexora::file::JoinPath(kPipelineConfigDir, absl::StrCat(kDefaultService, ".binarypb")));
}

absl::StatusOr<std::unique_ptr<Function>> PipelineComponent::CreateBaseFunction(
    std::string_view name, const FunctionInitParams& params) const {
  const std::string registry_name = RegistryName(name);
  std::unique_ptr<Function> function = FunctionRegistry::Global().Create(registry_name, params);
  // A failure here tells the builder that the name is no leaf, so it goes on to the definition
  // named "default".
  if (function == nullptr) {
    return absl::NotFoundError(absl::StrFormat(
        "Failed to load registed function: '%s'. Check if corresponding dependency is added and "
        "has 'alwayslink = 1'.",
        registry_name));
  }
  return function;
}

FunctionInitParams PipelineComponent::UpdateInitParams(std::string_view name,
                                                       const FunctionInitParams& params) const {
  FunctionInitParams out = params;
  // Just language and scripts are replaced; top_k and service pass through. The scripts are
  // derived from the name alone, so those of the node above do not carry over into a locale node.
  if (LocaleTagInfo::IsLocale(name)) {
    out.set_language(LocaleTagInfo::LanguageOnly(name));
    out.set_src_script(LocaleTagInfo::MinSrcScript(name, ""));
    out.set_tgt_script(LocaleTagInfo::MinTgtScript(name, "", ""));
  }
  return out;
}

}  // namespace translit::api
