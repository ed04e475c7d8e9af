#include "nlp/ambry/translit/api/locale_tag.h"

#include <iterator>
#include <optional>
#include <string_view>
#include <utility>

#include "absl/strings/ascii.h"
#include "google/protobuf/arena.h"
#include "re2/re2.h"
#include "base/logging.h"
#include "base/strings.h"
#include "nlp/ambry/translit/api/embedded_tables.h"
#include "nlp/ambry/translit/api/locale_tag.pb.h"

namespace translit::api {
namespace impl {
namespace {

re2::StringPiece AsPiece(std::string_view s) { return re2::StringPiece(s.data(), s.size()); }

void UpperFirstInPlace(std::string& text) {
  if (!text.empty()) text[0] = absl::ascii_toupper(static_cast<unsigned char>(text[0]));
}

std::string UpperFirst(std::string text) {
  UpperFirstInPlace(text);
  return text;
}

std::string Lower(std::string text) {
  absl::AsciiStrToLower(&text);
  return text;
}

// The groups of kLocalePat in an ASCII tag.
struct LocaleGroups {
  std::string_view language, script, target;
};

// kLocalePat's full match of an ASCII tag, read without the expression engine: every
// transliteration model and every configured tag is split at the start of a process, and
// matching was most of the configuration's load. Each group starts at a separator and takes
// a run of letters of one fixed length, so at most one reading can match. Tags with other
// bytes take the engine (its case-blind letters also match some letters outside ASCII).
std::optional<LocaleGroups> MatchAsciiLocale(std::string_view tag) {
  const auto letters_from = [tag](size_t at) {
    size_t end = at;
    while (end < tag.size() && absl::ascii_isalpha(static_cast<unsigned char>(tag[end]))) ++end;
    return end - at;
  };
  const auto separator_at = [tag](size_t at) {
    return at < tag.size() && (tag[at] == '_' || tag[at] == '-');
  };
  size_t at = 0;
  while (at < tag.size() && absl::ascii_islower(static_cast<unsigned char>(tag[at]))) ++at;
  if (at < 2 || at > 3) return std::nullopt;
  if (separator_at(at) && letters_from(at + 1) == 2) at += 3;  // the region
  LocaleGroups groups;
  groups.language = tag.substr(0, at);
  if (separator_at(at) && letters_from(at + 1) == 4) {
    groups.script = tag.substr(at + 1, 4);
    at += 5;
  }
  if (at < tag.size() && tag[at] == '/' && letters_from(at + 1) == 4) {
    groups.target = tag.substr(at + 1, 4);
    at += 5;
  }
  if (at != tag.size()) return std::nullopt;
  return groups;
}

// The table compiled into the program, on `arena`: it is read once, its scripts copied
// out and the messages dropped together, where freeing them one by one cost a fifth of the
// table's load.
const LocaleTags& ParseEmbeddedTable(google::protobuf::Arena* arena) {
  const lexora::FileToc* toc = locale_tags_embed_create();
  LocaleTags* locale_tags = google::protobuf::Arena::CreateMessage<LocaleTags>(arena);
  if (!locale_tags->ParseFromArray(toc[0].data, static_cast<int>(toc[0].size))) {
    lexora::log_internal::CheckFailure(__FILE__, __LINE__,
                                       "locale_tags.ParseFromArray(toc[0].data, toc[0].size)");
  }
  return *locale_tags;
}

}  // namespace

LocaleTagInfoImpl::LocaleTagInfoImpl() {
  google::protobuf::Arena arena;
  Init(ParseEmbeddedTable(&arena));
}

LocaleTagInfoImpl::LocaleTagInfoImpl(const LocaleTags& tags) { Init(tags); }

void LocaleTagInfoImpl::Init(const LocaleTags& tags) {
  // One by one: a list of the two would be a table of pointers, relocated at every start.
  special_tags_.insert("min_fst_test");
  special_tags_.insert("und_x_xsampa");
  default_scripts_.reserve(tags.tag_size());
  for (const LocaleTag& tag : tags.tag()) default_scripts_.try_emplace(tag.code(), tag.script());
}

const RE2& LocaleTagInfoImpl::LocalePattern() const {
  absl::call_once(locale_pattern_once_, [this] {
    locale_pattern_ = std::make_unique<const RE2>(kLocalePat);
    LX_CHECK(locale_pattern_->ok()) << locale_pattern_->error();
  });
  return *locale_pattern_;
}

LocaleTagInfoImpl::~LocaleTagInfoImpl() = default;

LocaleTagInfoImpl::TagParts LocaleTagInfoImpl::SplitTag(std::string_view tag) const {
  TagParts parts;
  std::string& language = parts.part[0];
  std::string& script = parts.part[1];
  std::string& target = parts.part[2];
  if (lexora::IsAscii(tag)) {
    const std::optional<LocaleGroups> groups = MatchAsciiLocale(tag);
    if (!groups.has_value()) {
      language.assign(tag);
      return parts;
    }
    language.assign(groups->language);
    script.assign(groups->script);
    target.assign(groups->target);
  } else if (!RE2::FullMatch(AsPiece(tag), LocalePattern(), &language, &script, &target)) {
    language.assign(tag);
    script.clear();
    target.clear();
    return parts;
  }
  UpperFirstInPlace(script);
  UpperFirstInPlace(target);
  parts.count = !target.empty() ? 3 : !script.empty() ? 2 : 1;
  return parts;
}

std::vector<std::string> LocaleTagInfoImpl::TagSplit(std::string_view tag) const {
  TagParts parts = SplitTag(tag);
  return std::vector<std::string>(std::make_move_iterator(parts.part),
                                  std::make_move_iterator(parts.part + parts.count));
}

bool LocaleTagInfoImpl::IsLocale(std::string_view tag) const {
  if (lexora::IsAscii(tag)) return MatchAsciiLocale(tag).has_value();
  return RE2::FullMatch(AsPiece(tag), LocalePattern());
}

std::string LocaleTagInfoImpl::DefaultScript(std::string_view tag) const {
  const TagParts parts = SplitTag(tag);
  if (parts.count >= 2) return parts.part[1];
  return LanguageScript(parts.part[0]);
}

std::string LocaleTagInfoImpl::LanguageScript(std::string_view key) const {
  const auto it = default_scripts_.find(lexora::AsAbsl(key));
  if (it != default_scripts_.end() && !it->second.empty()) return it->second;
  if (special_tags_.contains(lexora::AsAbsl(key))) return kScriptLatn;
  if (key != "und") {
    LX_LOG(INFO) << "Consider adding a default script entry for '" << key
                 << "' in //nlp/ambry/translit/api/locale_tag.cc.";
  }
  return kScriptUndefined;
}

std::string LocaleTagInfoImpl::LanguageOnly(std::string_view tag) const {
  std::vector<std::string> parts = TagSplit(tag);
  return parts.size() >= 2 ? parts[0] : std::string(tag);
}

std::string LocaleTagInfoImpl::NativeScript(std::string_view tag) const {
  return DefaultScript(LanguageOnly(tag));
}

bool LocaleTagInfoImpl::LanguageUsesLatin(std::string_view tag) const {
  return DefaultScript(tag) == kScriptLatn;
}

std::string LocaleTagInfoImpl::MinSrcScript(std::string_view tag,
                                            std::string_view src_script) const {
  std::vector<std::string> parts = TagSplit(tag);
  std::string candidate(src_script);
  std::string key(tag);
  if (parts.size() >= 2) {
    if (candidate.empty()) candidate = parts[1];
    key = parts[0];
  }
  return candidate == DefaultScript(key) ? std::string() : candidate;
}

std::string LocaleTagInfoImpl::StdSrcScript(std::string_view tag,
                                            std::string_view src_script) const {
  std::string script = MinSrcScript(tag, src_script);
  return script.empty() ? DefaultScript(LanguageOnly(tag)) : script;
}

std::string LocaleTagInfoImpl::SrcLangScript(std::string_view tag,
                                             std::string_view src_script) const {
  std::string result = LanguageOnly(tag);
  std::string script = MinSrcScript(tag, src_script);
  if (!script.empty()) result += "_" + Lower(script);
  return result;
}

std::string LocaleTagInfoImpl::StdTgtScript(std::string_view tag, std::string_view src_script,
                                            std::string_view tgt_script) const {
  if (!tgt_script.empty()) return std::string(tgt_script);
  std::vector<std::string> parts = TagSplit(tag);
  // With an explicit source script, the script written in the tag names the target.
  if (parts.size() == 2 && !src_script.empty()) return UpperFirst(parts[1]);
  if (parts.size() == 3) return UpperFirst(parts[2]);
  // Latin source: a deromanization into the native script; else a romanization.
  if (StdSrcScript(tag, src_script) == kScriptLatn) return NativeScript(tag);
  return kScriptLatn;
}

std::string LocaleTagInfoImpl::MinTgtScript(std::string_view tag, std::string_view src_script,
                                            std::string_view tgt_script) const {
  std::string target = StdTgtScript(tag, src_script, tgt_script);
  if (target == kScriptLatn) return "";
  if (MinSrcScript(tag, src_script) == kScriptLatn && target == NativeScript(tag)) return "";
  return target;
}

std::string LocaleTagInfoImpl::TranslitTag(std::string_view tag, std::string_view src_script,
                                           std::string_view tgt_script) const {
  // SrcLangScript, then "/" and MinTgtScript in lower case, from one split of the tag: the
  // configuration keys every entry by this at its load, and the parts split it again and
  // again. Every part asks the default script of the same key, the language (the whole tag
  // when it has no script), which is a single element, so it is looked up without a
  // second split.
  const TagParts parts = SplitTag(tag);
  const bool scripted = parts.count >= 2;
  const std::string_view language = scripted ? std::string_view(parts.part[0]) : tag;
  const std::string language_script = LanguageScript(language);
  std::string source(src_script);
  if (scripted && source.empty()) source = parts.part[1];
  if (source == language_script) source.clear();  // MinSrcScript
  std::string target;  // StdTgtScript
  if (!tgt_script.empty()) {
    target = std::string(tgt_script);
  } else if (parts.count == 2 && !src_script.empty()) {
    target = parts.part[1];
  } else if (parts.count == 3) {
    target = parts.part[2];
  } else if ((source.empty() ? language_script : source) == kScriptLatn) {
    target = language_script;
  } else {
    target = kScriptLatn;
  }
  if (target == kScriptLatn || (source == kScriptLatn && target == language_script)) {
    target.clear();  // MinTgtScript
  }
  std::string result(language);
  if (!source.empty()) result += "_" + Lower(source);
  if (!target.empty()) result += "/" + Lower(target);
  return result;
}

bool LocaleTagInfoImpl::IsRomanize(std::string_view tag, std::string_view src_script,
                                   std::string_view tgt_script) const {
  std::string target = StdTgtScript(tag, src_script, tgt_script);
  return StdSrcScript(tag, src_script) != target && target == kScriptLatn;
}

}  // namespace impl

const impl::LocaleTagInfoImpl& LocaleTagInfo::GetInstance() {
  static const impl::LocaleTagInfoImpl* instance = new impl::LocaleTagInfoImpl;
  return *instance;
}

}  // namespace translit::api
