/*
 * Opens a dictionary image and answers lookups from it. Init takes four sections from the image
 * under names given by the codec, and must succeed before a lookup is made. A lookup encodes the
 * text, finds keys in the key trie, and uses the key id to fetch token records, which are decoded
 * with the value trie and the frequent POS table. The callback's results steer the walk. Two free
 * functions work on "|"-separated readings and share only the splitting helper.
 */
#include "i18n/cjk/ja/i18n_kestrun/tokenizer/dictionary.h"

#include <algorithm>

#include "base/logging.h"
#include "i18n/cjk/ja/i18n_kestrun/dictionary/system/token_decode_iterator.h"

namespace i18n_kestrun::tokenizer {
namespace {

const uint8_t* Bytes(const char* p) { return reinterpret_cast<const uint8_t*>(p); }

// Gives one piece more than there are bars and keeps empty ones: "a||b" gives "a", "" and "b", and
// an empty text gives one empty piece. The pieces are views into `text`.
std::vector<std::string_view> SplitAtBars(std::string_view text) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  while (true) {
    const size_t bar = text.find('|', start);
    if (bar == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, bar - start));
    start = bar + 1;
  }
}

}  // namespace

Dictionary::Dictionary() = default;
Dictionary::~Dictionary() = default;

bool Dictionary::Init(const dictionary::SystemDictionaryCodecInterface* codec, const char* image,
                      int length) {
  codec_ = codec;
  if (codec == nullptr) {
    LX_LOG(ERROR) << "codec must not be nullptr";
    return false;
  }
  // The file object is given the address of a member, which is declared before it and so is
  // destroyed after it.
  dictionary_file_ = std::make_unique<dictionary::DictionaryFile>(&dictionary_file_codec_);
  if (!dictionary_file_->OpenFromImage(image, length)) {
    LX_LOG(ERROR) << "Failed to open a dictionary file from image";
    return false;
  }
  int size = 0;
  const char* section = dictionary_file_->GetSection(codec->GetSectionNameForKey(), &size);
  if (section == nullptr || !key_trie_.Open(Bytes(section), static_cast<size_t>(size))) {
    LX_LOG(ERROR) << "Failed to open key trie image.";
    return false;
  }
  size = 0;
  section = dictionary_file_->GetSection(codec->GetSectionNameForValue(), &size);
  if (section == nullptr || !value_trie_.Open(Bytes(section), static_cast<size_t>(size))) {
    LX_LOG(ERROR) << "Failed to open value trie image.";
    return false;
  }
  size = 0;
  section = dictionary_file_->GetSection(codec->GetSectionNameForTokens(), &size);
  if (section == nullptr || !token_array_.Open(Bytes(section), static_cast<size_t>(size))) {
    LX_LOG(ERROR) << "Failed to open token array image.";
    return false;
  }
  size = 0;
  section = dictionary_file_->GetSection(codec->GetSectionNameForPos(), &size);
  if (section == nullptr) {
    LX_LOG(ERROR) << "Failed to get frequent pos section.";
    return false;
  }
  frequent_pos_ = Bytes(section);
  // Counts groups of four bytes, not bytes, and drops a remainder: a section of 10 bytes gives 2.
  frequent_pos_size_ = static_cast<size_t>(size) / 4;
  return true;
}

bool Dictionary::VisitTokens(int key_id, std::string_view key, bool stop_on_next_key,
                             Callback* callback) const {
  int length = 0;
  const char* records = token_array_.Get(key_id, &length);
  // A key without records is not an end of the lookup, so a prefix walk goes on to longer keys.
  if (records == nullptr) return true;
  for (dictionary::TokenDecodeIterator it(codec_, &value_trie_, frequent_pos_,
                                          frequent_pos_size_, key, Bytes(records),
                                          static_cast<size_t>(length));
       !it.Done(); it.Next()) {
    const Callback::ResultType result = callback->OnToken(key, *it.Get().token);
    if (result == Callback::TRAVERSE_DONE) return false;
    // LookupPrefix passes false, so skipping the rest of this key returns true and the walk
    // continues; LookupExact has no next key and passes true.
    if (result == Callback::TRAVERSE_NEXT_KEY) return !stop_on_next_key;
  }
  return true;
}

void Dictionary::LookupPrefix(std::string_view text, Callback* callback) const {
  if (codec_ == nullptr) return;
  std::string encoded;
  codec_->EncodeKey(text, &encoded);
  storage::louds::LoudsTrie::Node node;
  for (size_t i = 0; i < encoded.size(); ++i) {
    // Without a child for this byte no longer key can match, so the walk ends. Keys found on the
    // way down have been reported already, which gives the shortest-first order.
    if (!key_trie_.MoveToChildByLabel(encoded[i], &node)) return;
    if (!key_trie_.IsTerminalNode(node)) continue;
    // Encoded and original lengths may differ, so the codec converts the matched part back to a
    // length in `text`. The minimum keeps the key within `text`.
    const size_t n = std::min(
        codec_->GetDecodedKeyLength(std::string_view(encoded).substr(0, i + 1)), text.size());
    const std::string_view key = text.substr(0, n);
    const Callback::ResultType result = callback->OnKey(key);
    if (result == Callback::TRAVERSE_DONE) return;
    // Skips only the tokens of this key; longer keys below the same node are still visited.
    if (result == Callback::TRAVERSE_NEXT_KEY) continue;
    if (!VisitTokens(key_trie_.GetKeyIdOfTerminalNode(node), key, false, callback)) return;
  }
}

void Dictionary::LookupExact(std::string_view text, Callback* callback) const {
  if (codec_ == nullptr) return;
  std::string encoded;
  codec_->EncodeKey(text, &encoded);
  const int key_id = key_trie_.ExactSearch(encoded);
  if (key_id < 0) return;
  // There is only one key here, so TRAVERSE_NEXT_KEY ends the lookup just as TRAVERSE_DONE does.
  if (callback->OnKey(text) != Callback::TRAVERSE_CONTINUE) return;
  VisitTokens(key_id, text, true, callback);
}

// For example, "a_b_1|c" gives "a_bc": only the part from the last underscore is cut, and the bar
// is dropped. `reading` must not be a view of `*out`, which is cleared first.
void RemoveAccentInfo(std::string_view reading, std::string* out) {
  out->clear();
  for (std::string_view piece : SplitAtBars(reading)) {
    const size_t underscore = piece.rfind('_');
    out->append(piece.substr(0, underscore == std::string_view::npos ? piece.size() : underscore));
  }
}

// `out` must not be `nodes` itself, since it is cleared before the loop.
void SplitNodes(const std::vector<Node>& nodes, std::vector<Node>* out) {
  out->clear();
  for (const Node& node : nodes) {
    const std::vector<std::string_view> pieces = SplitAtBars(node.reading);
    if (pieces.size() == 1) {
      out->push_back(node);
      continue;
    }
    for (size_t i = 0; i < pieces.size(); ++i) {
      Node piece;
      piece.surface = i == 0 ? node.surface : "*";
      piece.reading = std::string(pieces[i]);
      const bool last = i + 1 == pieces.size();
      // The last piece takes the right POS on both sides and the earlier ones the left POS:
      // "x|y|z" with left 5 and right 9 gives (5,5), (5,5) and (9,9). Only the first piece keeps
      // the surface.
      piece.left_pos = last ? node.right_pos : node.left_pos;
      piece.right_pos = last ? node.right_pos : node.left_pos;
      piece.lid = piece.rid = 0;
      out->push_back(std::move(piece));
    }
  }
}

}  // namespace i18n_kestrun::tokenizer
