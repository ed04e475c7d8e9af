/*
 * Sets up a token dictionary through the same files, settings and managers an engine uses, and
 * reads back what a token decoder built. The constructor writes the image and a scheme that points
 * to it, then enrolls both scheme and setting before refreshing the dictionary manager. The
 * remaining helpers turn the token lattice into plain lists and strings that tests can compare.
 */
#include "i18n/input/engine/hmm/internal/decoder/testing/token_decoder_testing.h"

#include "i18n/input/engine/formats/data_scheme.pb.h"
#include "i18n/input/engine/formats/dictionary_setting.pb.h"
#include "i18n/input/engine/formats/setting_scheme.pb.h"
#include "i18n/input/engine/hmm/internal/decoder/hmm_engine_utils.h"

namespace z18a_vuvir::engine::hmm::testing {
namespace {

constexpr char kEngine[] = "zh-en";
constexpr char kUser[] = "default_user";
constexpr char kDataId[] = "tokens";

}  // namespace

EnrolledTokenDictionary::EnrolledTokenDictionary(const std::string& name_headed_image) {
  dir_.WriteFile("tokens.bin", name_headed_image);
  proto::DataScheme scheme;
  proto::DataInfo* entry = scheme.add_data_info();
  entry->set_data_id(kDataId);
  entry->set_data_type(proto::TOKEN_DICTIONARY_DATA);
  entry->set_location_type(proto::RELATIVE_PATH_LOCATION);
  entry->set_data_path("tokens.bin");
  proto::TokenDictionaryDataSetting dictionaries;
  dictionaries.add_token_dictionary_id(kDataId);
  // The manager is given the still empty stores by address; it is the refresh below that loads the
  // dictionary.
  manager_ = std::make_unique<TokenDictionaryManager>(&data_, &settings_, kEngine, kUser, false);
  // Order matters: the refresh runs last, and only if the data and the setting naming it were both
  // enrolled. A failure at one step leaves ok_ false.
  ok_ = EnrollDataSchemeFromFile(dir_.WriteFile("data_scheme.bin", scheme.SerializeAsString()),
                                 BINARY_SCHEME_FILE, dir_.path(), &data_)
            .ok() &&
        settings_.EnrollSetting(kEngine, kUser, proto::TOKEN_DICTIONARY_DATA_SETTING,
                                dictionaries.SerializeAsString()) &&
        manager_->RefreshData();
}

proto::DecoderSetting SettingWithCorrector() {
  proto::DecoderSetting setting;
  setting.set_max_token_lattice_in_edges(16);
  proto::CorrectorSetting* corrector = setting.mutable_corrector_setting();
  corrector->set_correction_model_name("LatinCorrectionModel");
  // Calling the mutable accessor marks the sub-message as present even though its fields keep
  // their defaults.
  corrector->mutable_correction_model_setting();
  return setting;
}

std::vector<const TokenEdge*> TokenEdgesAt(const TokenDecoderBase& decoder, int vertex) {
  std::vector<const TokenEdge*> edges;
  const auto* in_edges = decoder.token_lattice().in_edges(static_cast<int16_t>(vertex));
  // A vertex without an in-edge list yields an empty result. The pointers lead into the decoder's
  // lattice, so use them before it changes.
  for (size_t i = 0; in_edges != nullptr && i < in_edges->size(); ++i) {
    edges.push_back(&(*in_edges)[i]);
  }
  return edges;
}

std::vector<std::tuple<int, int, uint64_t>> TokenEdgeTuples(const TokenDecoderBase& decoder) {
  std::vector<std::tuple<int, int, uint64_t>> tuples;
  for (int v = 0; v < decoder.token_lattice().vertex_count(); ++v) {
    for (const TokenEdge* edge : TokenEdgesAt(decoder, v)) {
      tuples.emplace_back(edge->start, edge->end, edge->value.token_code);
    }
  }
  return tuples;
}

std::string InputTextUnder(const TokenDecoderBase& decoder, const TokenEdge& edge) {
  std::string text;
  for (auto it = decoder.GetIterator(edge); !it.Done(); it.Next()) {
    // The iterator runs from the last input edge backwards, so prepending restores input order:
    // "b" then "a" gives "ab".
    text.insert(0, it.edge()->text);
  }
  return text;
}

}  // namespace z18a_vuvir::engine::hmm::testing
