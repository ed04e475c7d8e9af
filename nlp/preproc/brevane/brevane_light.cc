/*
 * Turns a configuration of component specifications and per-language-pair operation lists into one
 * chain and a lookup table. Init does the work for both the constructor and Create: it substitutes
 * variables, builds the chain, then stores the lists under normalised labels. Every lookup
 * normalises its languages through the same utilities before Find, so different spellings of a
 * pair reach one entry, and an unlisted pair gets the default entry. The caller passes a list it
 * looked up to a Preprocess overload, which hands it to the chain.
 */
#include "nlp/preproc/brevane/brevane_light.h"

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_replace.h"
#include "absl/strings/str_split.h"
#include "base/logging.h"
#include "base/strings.h"
#include "i18n/languages/internal/languages.h"
#include "nlp/common/internal/language_name_to_code.h"
#include "nlp/components/component_spec.h"
#include "nlp/components/component_utilities.h"
#include "nlp/nmt/data/public/language_util.h"
#include "nlp/preproc/internal/preproc_utilities.h"

namespace nlp {
namespace {

// Both keys must agree with the text of kDefaultLabel: Label("und", "und") has to give exactly
// that string, or Init would not find the fallback entry under it.
constexpr char kSrcKey[] = "mttrain_srclang=";
constexpr char kTrgKey[] = "mttrain_trglang=";

// Codes are joined as they come, without normalising. A code must not contain a comma, since that
// would add a field and the label would no longer parse.
std::string Label(std::string_view source, std::string_view target) {
  return absl::StrCat(kSrcKey, lexora::AsAbsl(source), ",", kTrgKey, lexora::AsAbsl(target));
}

// The label normalised, or INVALID_ARGUMENT for one without exactly two fields.
absl::StatusOr<std::string> NormalizeLabel(std::string_view label) {
  // An empty label means the default pair here, but Init refuses an empty label in a configuration
  // before it gets this far.
  if (label.empty()) return std::string(kDefaultLabel);
  std::vector<std::string> pieces = absl::StrSplit(lexora::AsAbsl(label), ',');
  if (pieces.size() != 2) {
    return absl::InvalidArgumentError(absl::StrCat("Could not parse label '",
                                                   lexora::AsAbsl(label), "'"));
  }
  // The key names are dropped unchecked, so only the order of the fields tells source from target:
  // "a=GA,b=German" becomes "GA" and "German", then "ga" and "de". A field without "=" counts as
  // empty and ends up as "und".
  for (std::string& piece : pieces) {
    const size_t eq = piece.find('=');
    piece = eq == std::string::npos ? std::string() : piece.substr(eq + 1);
  }
  return Label(BrevaneLightUtilities::GetNormalizedBcp47Code(pieces[0]),
               BrevaneLightUtilities::GetNormalizedBcp47Code(pieces[1]));
}

void RewriteAll(google::protobuf::RepeatedPtrField<std::string>* specs,
                const std::vector<std::pair<std::string, std::string>>& patterns) {
  // StrReplaceAll works in a single pass, so a "${...}" that arrives inside a substituted value is
  // not expanded again.
  for (std::string& spec : *specs) spec = absl::StrReplaceAll(spec, patterns);
}

}  // namespace

std::string BrevaneLightUtilities::GetNormalizedBcp47Code(std::string_view code) {
  if (code.empty()) return "und";
  // Matched in any case and ahead of both lookups below, so "GA" gives "ga" whatever the name
  // table or the code normaliser would make of it.
  if (absl::EqualsIgnoreCase(lexora::AsAbsl(code), "ga")) return "ga";
  i18n::languages::Language language;
  // Names are tried before codes: "German" is resolved to a language and gives "de", while text
  // the name lookup does not know is normalised as a code.
  if (LanguageFromName(code, &language)) return nmt::data::NormalizeLanguageCode(language);
  return nmt::data::NormalizeLanguageCode(code);
}

std::string BrevaneLightUtilities::MakeLabel(std::string_view text) {
  std::vector<std::string> pieces = absl::StrSplit(lexora::AsAbsl(text), ':');
  // Pads "de" to "de" and "", which normalises to "und". Fields after the second are ignored,
  // unlike in NormalizeLabel, which refuses them.
  pieces.resize(std::max<size_t>(pieces.size(), 2));
  return Label(GetNormalizedBcp47Code(pieces[0]), GetNormalizedBcp47Code(pieces[1]));
}

std::string BrevaneLightUtilities::GetNormalizedConfig(std::string_view label) {
  absl::StatusOr<std::string> normalized = NormalizeLabel(label);
  // A malformed label ends the program here, so labels that come from a configuration go through
  // NormalizeLabel in Init instead, where the same fault becomes a status.
  LX_CHECK(normalized.ok()) << normalized.status().message();
  return *normalized;
}

std::string BrevaneLightUtilities::GetNormalizedConfig(std::string_view source,
                                                       std::string_view target) {
  if (source.empty() && target.empty()) return GetNormalizedConfig(kDefaultLabel);
  // The raw codes are first put into a label and then parsed again, so all overloads share one
  // normalisation. A single empty side becomes "und".
  return GetNormalizedConfig(Label(source, target));
}

std::string BrevaneLightUtilities::GetNormalizedConfig(
    const std::pair<i18n::languages::Language, i18n::languages::Language>& pair) {
  const char* source = LanguageName(pair.first);
  const char* target = LanguageName(pair.second);
  // A language without a name is passed as an empty string, because a null pointer cannot be put
  // into a string view; it then becomes "und".
  return GetNormalizedConfig(
      Label(source == nullptr ? "" : source, target == nullptr ? "" : target));
}

std::pair<std::string, std::string> BrevaneLightUtilities::GetLanguageCodePair(
    std::string_view label) {
  // Removing the keys leaves just "de,en" of a full label. A label without the keys is therefore
  // accepted too, and a missing second field is padded with an empty string.
  const std::string rest =
      absl::StrReplaceAll(lexora::AsAbsl(label), {{kSrcKey, ""}, {kTrgKey, ""}});
  std::vector<std::string> pieces = absl::StrSplit(rest, ',');
  pieces.resize(std::max<size_t>(pieces.size(), 2));
  return {nmt::data::NormalizeLanguageCode(GetLanguageCode(pieces[0])),
          nmt::data::NormalizeLanguageCode(GetLanguageCode(pieces[1]))};
}

ostrel_nn::BrevanePB BrevaneLightUtilities::RewriteBrevaneProto(
    const ostrel_nn::BrevanePB& configuration, const BrevaneVariables& variables) {
  ostrel_nn::BrevanePB out = configuration;
  std::vector<std::pair<std::string, std::string>> patterns;
  // Each name is wrapped as it appears in a specification: the variable "lang" replaces "${lang}".
  // A placeholder without a variable stays as it is.
  for (const auto& [name, value] : variables) patterns.emplace_back("${" + name + "}", value);
  if (patterns.empty()) return out;
  RewriteAll(out.mutable_extended_preproc_components(), patterns);
  RewriteAll(out.mutable_extended_preproc_components_src(), patterns);
  RewriteAll(out.mutable_extended_preproc_components_trg(), patterns);
  return out;
}

// Reads the general component list alone, whereas RewriteBrevaneProto also rewrites the source and
// target lists. A placeholder found only in those two is substituted but not reported here or by
// HasVariables.
std::set<std::string> BrevaneLightUtilities::GetVariables(
    const ostrel_nn::BrevanePB& configuration) {
  std::set<std::string> names;
  for (const std::string& spec : configuration.extended_preproc_components()) {
    ComponentBaseSpec base(spec);
    (void)ComponentUtilities::GetVariables(base.GetOptions(), &names);
  }
  return names;
}

BrevaneLight::BrevaneLight(const ostrel_nn::BrevanePB& configuration,
                           const BrevaneVariables& variables, bool use_shared_factory,
                           ostrel_nn::BrevanePB* rewritten,
                           std::weak_ptr<PreprocComponentFactory> factory) {
  const absl::Status status =
      Init(configuration, variables, use_shared_factory, rewritten, std::move(factory));
  LX_CHECK(status.ok()) << status.message();
}

// The arguments are unnamed because none is read; the fatal log ends the program before a
// half-made object can be used.
BrevaneLight::BrevaneLight(std::string_view /*path*/, const BrevaneVariables& /*variables*/,
                           bool /*use_shared_factory*/, ostrel_nn::BrevanePB* /*rewritten*/) {
  LX_LOG(FATAL) << "Reading from files is not supported in Android and IOS builds";
}

absl::StatusOr<std::unique_ptr<BrevaneLight>> BrevaneLight::Create(
    const ostrel_nn::BrevanePB& configuration, const BrevaneVariables& variables,
    bool use_shared_factory, ostrel_nn::BrevanePB* rewritten,
    std::weak_ptr<PreprocComponentFactory> factory) {
  // The default constructor is private, which std::make_unique cannot reach, hence the plain new.
  std::unique_ptr<BrevaneLight> light(new BrevaneLight());
  const absl::Status status =
      light->Init(configuration, variables, use_shared_factory, rewritten, std::move(factory));
  // On failure the unfinished object is destroyed with the pointer. *rewritten may already be
  // filled by then, since Init writes it before anything can fail.
  if (!status.ok()) return status;
  return light;
}

absl::Status BrevaneLight::Init(const ostrel_nn::BrevanePB& configuration,
                                const BrevaneVariables& variables, bool use_shared_factory,
                                ostrel_nn::BrevanePB* rewritten,
                                std::weak_ptr<PreprocComponentFactory> factory) {
  // Everything below reads this substituted copy, not the argument, so variables take effect
  // before a component is created.
  const ostrel_nn::BrevanePB config =
      BrevaneLightUtilities::RewriteBrevaneProto(configuration, variables);
  if (rewritten != nullptr) *rewritten = config;
  const std::string src = absl::StrJoin(config.extended_preproc_components_src(), ",");
  const std::string trg = absl::StrJoin(config.extended_preproc_components_trg(), ",");
  const std::string all = absl::StrJoin(config.extended_preproc_components(), ",");
  if (!src.empty()) LX_LOG(WARNING) << "Deprecated use of extended_preproc_components_src: " << src;
  if (!trg.empty()) LX_LOG(WARNING) << "Deprecated use of extended_preproc_components_trg: " << trg;
  ExtendedPreprocSpec spec;
  if (!src.empty() || !trg.empty() || !all.empty()) {
    // The three lists become one specification in the order source, target, general. An empty list
    // leaves an empty field, so a configuration with only general components starts with ",,".
    spec.preproc_spec = absl::StrCat(src, ",", trg, ",", all);
  }
  spec.prepopulated_factory = std::move(factory);
  preprocessor_ = std::make_unique<ExtendedPreprocessor>(spec, use_shared_factory);
  // Component faults are reported before the lists are read, so a configuration with both kinds of
  // fault gives the chain's status.
  if (!preprocessor_->status().ok()) return preprocessor_->status();

  for (const ostrel_nn::BrevanePB_Config& entry : config.configs()) {
    ToDo todo;
    todo.preproc_source_todo = absl::StrJoin(entry.preproc_source_todos(), ":");
    todo.preproc_target_todo = absl::StrJoin(entry.preproc_target_todos(), ":");
    for (const ostrel_nn::BrevanePB_Config_Multisource& multi : entry.multisource()) {
      const std::string key = absl::StrCat(multi.input_label(), ":", multi.output_label());
      const std::string source = absl::StrJoin(multi.preproc_source_todos(), ":");
      // emplace keeps the first list for an input and output pair, so a later multisource entry
      // with the same labels has no effect. Empty lists are left out of the map.
      if (!source.empty()) todo.multisource_source_todos.emplace(key, source);
      const std::string target = absl::StrJoin(multi.preproc_target_todos(), ":");
      if (!target.empty()) todo.multisource_target_todos.emplace(key, target);
    }
    for (const std::string& label : entry.labels()) {
      // Counted on the raw label because NormalizeLabel would accept an empty one as the default
      // pair; here an empty label splits into one field and is refused.
      if (std::vector<std::string>(absl::StrSplit(label, ',')).size() != 2) {
        return absl::InvalidArgumentError(
            "Two fields are required. For monolingual text set both languages to the same.");
      }
      absl::StatusOr<std::string> normalized = NormalizeLabel(label);
      if (!normalized.ok()) return normalized.status();
      // Each label of an entry gets its own copy of the lists. Duplicates are found after
      // normalising, so "a=de,b=English" collides with "mttrain_srclang=de,mttrain_trglang=en",
      // even within one entry.
      if (!todos_.emplace(*normalized, todo).second) {
        return absl::InvalidArgumentError(absl::StrCat(
            "Failed to add todo for config: ", label,
            "Likely that your config contains duplicate/conflicting todos for ",
            "the same language pair."));
      }
    }
  }
  // Copied once so that Find can return it by reference. Without an entry for the default pair it
  // stays empty, and unlisted pairs get empty lists.
  if (const auto it = todos_.find(kDefaultLabel); it != todos_.end()) default_todo_ = it->second;
  // Presence decides, not content: a version set to the empty string is kept, and "0.0" stands for
  // an unset one.
  version_ = config.has_version() ? config.version() : "0.0";
  return absl::OkStatus();
}

// Expects a label that is already normalised. The returned reference points into the table or at
// default_todo_, so it lasts as long as this object; adding entries after Init could move the
// table's values and break it.
const BrevaneLight::ToDo& BrevaneLight::Find(const std::string& label) const {
  const auto it = todos_.find(label);
  return it == todos_.end() ? default_todo_ : it->second;
}

const BrevaneLight::ToDo& BrevaneLight::GetToDo(i18n::languages::Language source,
                                                i18n::languages::Language target) const {
  return Find(BrevaneLightUtilities::GetNormalizedConfig(std::make_pair(source, target)));
}

const BrevaneLight::ToDo& BrevaneLight::GetToDo(std::string_view source_code,
                                                std::string_view target_code) const {
  return Find(BrevaneLightUtilities::GetNormalizedConfig(source_code, target_code));
}

const BrevaneLight::ToDo& BrevaneLight::GetToDo(
    const std::pair<i18n::languages::Language, i18n::languages::Language>& pair) const {
  return GetToDo(pair.first, pair.second);
}

const BrevaneLight::ToDo& BrevaneLight::GetToDo(
    const std::pair<std::string, std::string>& pair) const {
  return GetToDo(std::string_view(pair.first), std::string_view(pair.second));
}

absl::Status BrevaneLight::Preprocess(const ExtendedPreprocOptions& options,
                                      std::string_view todo, std::string_view text,
                                      std::vector<Segment>* segments) const {
  // The null test must come first, since the second test dereferences the pointer.
  if (segments == nullptr || !segments->empty()) {
    return absl::InvalidArgumentError("segments cannot be null and must be empty");
  }
  return preprocessor_->PreprocessUsingText(options, todo, text, segments);
}

absl::StatusOr<std::string> BrevaneLight::Preprocess(const ExtendedPreprocOptions& options,
                                                     std::string_view todo,
                                                     std::string_view text) const {
  std::vector<Segment> segments;
  // Goes straight to the chain, as the local vector already meets the conditions that the segment
  // overload checks.
  const absl::Status status = preprocessor_->PreprocessUsingText(options, todo, text, &segments);
  if (!status.ok()) return status;
  return PreprocUtilities::GetSurfaceText(segments);
}

absl::Status BrevaneLight::Preprocess(const ExtendedPreprocOptions& options,
                                      std::string_view todo,
                                      std::vector<Segment>* segments) const {
  // The segments are input as well as output here, so a filled vector is expected and only null is
  // refused.
  if (segments == nullptr) return absl::InvalidArgumentError("segments cannot be null");
  return preprocessor_->PreprocessUsingSegments(options, todo, segments);
}

CounterMap BrevaneLight::ExtractAndClearCounters() const {
  CounterMap counters;
  // Can be const because the chain is reached through a pointer, whose target is not const. The
  // counters are taken out of the shared chain, so they cover the calls of all users of this
  // object.
  preprocessor_->ExtractAndClearCounters(&counters);
  return counters;
}

}  // namespace nlp
