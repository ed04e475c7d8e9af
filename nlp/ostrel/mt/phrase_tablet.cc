/*
 * Converts phrases and whole tablets to and from messages, prints a tablet as text, and recycles
 * map nodes from one sentence to the next. Restart detaches the options into two spare lists;
 * TakeSource and TakeCandidate hand those nodes out again, reset, for the caller to fill and
 * insert. Reading a message goes through the static Deserialize, which builds the context first
 * and then fills the options. The position of a dense feature value has meaning only through the
 * order and weight counts of ffs_.
 */
#include "nlp/ostrel/mt/phrase_tablet.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace ostrel_mt {
namespace {

// The separator depends on the index, so an empty first word still gets its space: {"", "a"} gives
// " a".
std::string Join(const std::vector<std::string>& words) {
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += ' ';
    out += words[i];
  }
  return out;
}

// The shortest of 15 or 17 significant digits that reads back to the same double.
std::string RoundTrip(double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof(buffer), "%.15g", value);
  // 0.1 reads back from 15 digits and stays "0.1"; one third does not, and becomes
  // 0.33333333333333331. The longest 17-digit form, with sign and exponent, takes 24 characters
  // and fits the buffer.
  if (std::strtod(buffer, nullptr) != value) std::snprintf(buffer, sizeof(buffer), "%.17g", value);
  return buffer;
}

}  // namespace

void SrcPhrase::Serialize(SrcPhrasePB* pb) const {
  pb->Clear();
  for (const std::string& token : tokens) pb->add_tokens(token);
}

void SrcPhrase::Deserialize(const SrcPhrasePB& pb) {
  tokens.assign(pb.tokens().begin(), pb.tokens().end());
}

// The phrase score is not written here: it is the value beside this key in the candidate map, and
// PhraseTablet::Serialize adds it.
void TrgPhrase::Serialize(TrgPhrasePB* pb) const {
  pb->Clear();
  for (const std::string& token : tokens) pb->add_tokens(token);
  for (const std::string& token : src_tokens) pb->add_src_tokens(token);
  ffs.Serialize(pb->mutable_ffs());
  pb->set_alignment_s2t(alignment_s2t);
  pb->set_alignment_t2s(alignment_t2s);
  pb->set_filter_reason(filter_reason);
}

void TrgPhrase::Deserialize(const TrgPhrasePB& pb) {
  tokens.assign(pb.tokens().begin(), pb.tokens().end());
  src_tokens.assign(pb.src_tokens().begin(), pb.src_tokens().end());
  ffs.Deserialize(pb.ffs());
  alignment_s2t = pb.alignment_s2t();
  alignment_t2s = pb.alignment_t2s();
  filter_reason = pb.filter_reason();
}

bool IsFiltered(TrgPhrasePB_FilterReason reason) {
  return reason != TrgPhrasePB::NOT_FILTERED && reason != TrgPhrasePB::REACTIVATED;
}

PhraseTablet::PhraseTablet(const ostrel_nlp::Config& config, std::string_view text,
                           nlp::Segment segment, const std::vector<FF>& ffs)
    : config_(config), text_(text), preproc_(std::move(segment)), ffs_(ffs) {}

PhraseTablet::PhraseTablet(const PhraseTablet& other)
    : options_(other.options_),
      config_(other.config_),
      text_(other.text_),
      preproc_(other.preproc_),
      ffs_(other.ffs_) {}

// config_ and ffs_ are const and can only be copied. The spare nodes are not handed over either:
// the new tablet starts with none and the source keeps its own.
PhraseTablet::PhraseTablet(PhraseTablet&& other)
    : options_(std::move(other.options_)),
      config_(other.config_),
      text_(other.text_),
      preproc_(other.preproc_),
      ffs_(other.ffs_) {
  // A moved-from map is valid but its contents are unspecified; clearing makes the promised
  // emptiness certain.
  other.options_.clear();
}

void PhraseTablet::Restart(std::string_view text) {
  text_.assign(text);
  while (!options_.empty()) Recycle(options_.extract(options_.begin()));
}

PhraseTablet::Map::node_type PhraseTablet::TakeSource() {
  if (spare_sources_.empty()) {
    // The standard library gives out a filled node handle only by extracting it from a map, hence
    // the map of one element.
    Map one;
    one.emplace(SrcPhrase(), TrgMap());
    return one.extract(one.begin());
  }
  Map::node_type source = std::move(spare_sources_.back());
  spare_sources_.pop_back();
  // Only the words need clearing, because Recycle has already taken the candidates out of the
  // node.
  source.key().tokens.clear();
  return source;
}

PhraseTablet::TrgMap::node_type PhraseTablet::TakeCandidate() {
  if (spare_candidates_.empty()) {
    TrgMap one;
    one.emplace(TrgPhrase(), 0.0f);
    return one.extract(one.begin());
  }
  TrgMap::node_type candidate = std::move(spare_candidates_.back());
  spare_candidates_.pop_back();
  // The key of an unlinked node may be changed. All fields are reset because most of them take
  // part in the ordering: a leftover alignment would make a different key. A field added to
  // TrgPhrase needs its reset here too.
  TrgPhrase& trg = candidate.key();
  trg.tokens.clear();
  trg.src_tokens.clear();
  trg.ffs.dense().clear();
  trg.ffs.ClearSparse();
  trg.alignment_s2t = 0;
  trg.alignment_t2s = 0;
  trg.filter_reason = TrgPhrasePB::NOT_FILTERED;
  candidate.mapped() = 0;
  return candidate;
}

void PhraseTablet::Recycle(Map::node_type source) {
  // An insert that succeeds hands back an empty node, so callers may pass its result on without
  // testing it.
  if (source.empty()) return;
  TrgMap& candidates = source.mapped();
  while (!candidates.empty()) spare_candidates_.push_back(candidates.extract(candidates.begin()));
  // Stored last, once its candidates are detached, so that they can be reused singly under other
  // source phrases.
  spare_sources_.push_back(std::move(source));
}

void PhraseTablet::Recycle(TrgMap::node_type candidate) {
  if (!candidate.empty()) spare_candidates_.push_back(std::move(candidate));
}

PhraseTablet::PhraseTablet(const PhraseTabletPB& pb) : PhraseTablet(Deserialize(pb)) {}

void PhraseTablet::Serialize(PhraseTabletPB* pb) const {
  pb->Clear();
  for (const auto& [src, candidates] : options_) {
    PhraseTabletPB_Item* item = pb->add_item();
    src.Serialize(item->mutable_src_phrase());
    for (const auto& [trg, score] : candidates) {
      TrgPhrasePB* trg_pb = item->add_trg_phrases();
      trg.Serialize(trg_pb);
      // Must follow trg.Serialize, which clears the message and would wipe the score.
      trg_pb->set_score(static_cast<double>(score));
    }
  }
  pb->set_config(config_.text());
  pb->set_text(text_);
  *pb->mutable_preproc() = preproc_;
  for (const FF& ff : ffs_) *pb->add_ffs() = ff;
}

PhraseTablet PhraseTablet::Deserialize(const PhraseTabletPB& pb) {
  const ostrel_nlp::Config config(pb.config());
  const std::vector<FF> ffs(pb.ffs().begin(), pb.ffs().end());
  PhraseTablet tablet(config, pb.text(), pb.preproc(), ffs);
  for (const PhraseTabletPB_Item& item : pb.item()) {
    SrcPhrase src;
    src.Deserialize(item.src_phrase());
    // Creates the entry even for an item without candidates; a source phrase that occurs twice has
    // its candidates merged.
    TrgMap& candidates = tablet.options_[src];
    for (const TrgPhrasePB& trg_pb : item.trg_phrases()) {
      TrgPhrase trg;
      trg.Deserialize(trg_pb);
      // Serialize widened the float to double without loss, so narrowing gives the same score
      // back.
      candidates.emplace(std::move(trg), static_cast<float>(trg_pb.score()));
    }
  }
  return tablet;
}

std::vector<std::string> PhraseTablet::ToString() const {
  // The name of the FF that owns each dense position.
  std::vector<const std::string*> labels;
  // Repeats each name once per weight: X with two weights and Y with one give X, X, Y, and a
  // fourth dense value is labelled "3". The pointers refer to ffs_, which is const and outlives
  // the call.
  for (const FF& ff : ffs_) labels.insert(labels.end(), ff.weights_size(), &ff.name());
  std::vector<std::string> lines;
  for (const auto& [src, candidates] : options_) {
    for (const auto& [trg, score] : candidates) {
      std::string line = Join(src.tokens) + "\t" + Join(trg.tokens);
      const std::vector<double>& dense = trg.ffs.dense();
      for (size_t i = 0; i < dense.size(); ++i) {
        line += ' ';
        line += i < labels.size() ? *labels[i] : std::to_string(i);
        line += '=';
        line += RoundTrip(dense[i]);
      }
      lines.push_back(std::move(line));
    }
  }
  return lines;
}

int PhraseTablet::NumFeatureValues() const {
  int total = 0;
  for (const FF& ff : ffs_) total += ff.weights_size();
  return total;
}

}  // namespace ostrel_mt
