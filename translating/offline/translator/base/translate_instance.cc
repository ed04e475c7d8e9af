/*
 * Renders the translation records as text for logs. TranslationResult::DebugString writes its own
 * header lines and then appends the dump of each instance; TranslateInstance::DebugString writes
 * the sentence's stages in order through AppendList and AppendAlignment. The helpers append to one
 * shared output string, so the order of the calls is the order of the text.
 */
#include "translating/offline/translator/base/translate_instance.h"

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "absl/strings/string_view.h"

namespace translating::offline::translator::base {
namespace {

// Given to StrJoin to write each float of an alignment row; with %g, 0.123456789 becomes 0.123457.
struct GFormatter {
  void operator()(std::string* out, float v) const { absl::StrAppendFormat(out, "%g", v); }
};

// "label" + the list joined by spaces + "\n", only for a non-empty list.
template <typename T>
void AppendList(absl::string_view label, const std::vector<T>& list, std::string* out) {
  if (list.empty()) return;
  absl::StrAppend(out, label, absl::StrJoin(list, " "), "\n");
}

// A header row of the target tokens, then one row per source token.
void AppendAlignment(absl::string_view title, const std::vector<std::string>& targets,
                     const std::vector<std::vector<float>>& alignment,
                     const std::vector<std::string>& sources, std::string* out) {
  // Both titles passed in end with a newline, so the tab opens the header line and leaves an empty
  // cell above the column of source labels.
  absl::StrAppend(out, title, "\t", absl::StrJoin(targets, "\t"), "\n");
  for (size_t i = 0; i < alignment.size(); ++i) {
    // A row without a source token keeps an empty label rather than reading past the list.
    const absl::string_view label = i < sources.size() ? absl::string_view(sources[i]) : "";
    absl::StrAppend(out, label, "\t", absl::StrJoin(alignment[i], "\t", GFormatter()), "\n");
  }
}

}  // namespace

std::string TranslateInstance::DebugString() const {
  std::string out = absl::StrCat("Query (raw): ", query_raw, "\n");
  AppendList("Query (after preprocess): ", query_preprocessed, &out);
  AppendList("Query (after tokenizer): ", query_tokens, &out);
  AppendList("Query ids (after tokenizer): ", query_ids, &out);
  AppendList("Translation ids: ", translation_ids, &out);
  AppendList("Translation (raw): ", translation_raw, &out);
  AppendList("Translation (after detokenizer): ", translation_tokens, &out);
  // The rows are labelled with the pre-processed source tokens, not with query_tokens, because the
  // alignment is per source word or piece.
  if (!alignment_prob.empty()) {
    AppendAlignment("Alignment probability:\n", translation_tokens, alignment_prob,
                    query_preprocessed, &out);
  }
  // The tokens decide whether this block appears at all: an alignment without rapid-response
  // tokens is not printed.
  if (!rapid_response_tokens.empty()) {
    AppendList("Translation (after rapid response): ", rapid_response_tokens, &out);
    AppendAlignment("Alignment probability (after rapid response):\n", rapid_response_tokens,
                    rapid_response_alignment_prob, query_preprocessed, &out);
  }
  // Written even when the translation is empty, and without a final newline, so the dump ends with
  // the translation text itself.
  absl::StrAppend(&out, "Translation (before postprocess): ", translation);
  return out;
}

std::string TranslationResult::DebugString() const {
  std::string out = absl::StrCat("\nSource language: ", source_language,
                                 ", target language: ", target_language, "\n",
                                 "\nHas period trick: ", has_period_trick ? 1 : 0, "\n",
                                 "\nFull translation: ", full_translation, "\n");
  // As an instance's dump has no final newline, the next "Translate Instance:" follows on the same
  // line as the previous translation.
  for (const TranslateInstance& instance : instances) {
    absl::StrAppend(&out, "Translate Instance: \n", instance.DebugString());
  }
  return out;
}

}  // namespace translating::offline::translator::base
