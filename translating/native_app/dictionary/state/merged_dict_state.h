// The loaded package of one language pair: the file images, their segments bound to their
// roles, and the components built over them (language model, pre-processor, decoders,
// neural models, offline dictionary, rule sets, romanisers). Read-only once loaded, but for
// the neural translator, which is created at its first use under a lock of its own;
// pointers into segments point into the file images, which the owner of the state keeps
// mapped while the state is in use.
#ifndef LEXORA_TRANSLATING_NATIVE_APP_DICTIONARY_STATE_MERGED_DICT_STATE_H_
#define LEXORA_TRANSLATING_NATIVE_APP_DICTIONARY_STATE_MERGED_DICT_STATE_H_

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "base/thread_pool.h"
#include "i18n/cjk/c2c/base/c2c_converter.h"
#include "i18n/languages/internal/languages.pb.h"
#include "nlp/ambry/translit/api/translit_model.h"
#include "nlp/glossight/decoder/glossight_decoder.h"
#include "nlp/glossight/nmt_decoder/nmt_decoder_options.pb.h"
#include "nlp/glossight/nmt_decoder/offline_batch_decoder_eigen.h"
#include "nlp/pelk/components/common/mobile/registered_model_bytes.h"
#include "nlp/preproc/internal/extended_preprocessor.h"
#include "nlp/prodlm/offline_lm_approx_map.h"
#include "translating/native_app/dictionary/format/merged_dict_format.h"
#include "translating/native_app/dictionary/format/merged_dict_image.h"
#include "translating/native_app/dictionary/state/lazy_offline_translator.h"
#include "translating/native_app/dictionary/state/package_file.h"
#include "translating/offline/dictionary/dictionary.h"
#include "translating/offline/rapid_response/fallback_to_pb.h"
#include "translating/offline/rapid_response/nmt_rapid_response.h"
#include "translating/offline/rapid_response/stt_rapid_response.h"

namespace translating::native_app::mergeddict {

// Phrase-based decoder instances of one package: one per worker of the phrase-based fan-out.
inline constexpr int kNumPBMTDecoders = 4;

// The bound images (MergedDictImage) and the components built over them.
struct MergedDictState : MergedDictImage {
  std::string src_lang;  // package form
  std::string trg_lang;
  std::string fallback_to_pb_rules_path;
  std::string nmt_rapid_response_rules_path;
  std::string stt_rapid_response_rules_path;
  std::string src_translit_rules_path;
  std::string trg_translit_rules_path;
  PackageFileInfo dict_location;
  PackageFileInfo nmt_location;
  PackageFileInfo src_translit_location;
  PackageFileInfo trg_translit_location;
  PackageFileInfo offline_dict_location;
  i18n::languages::Language src_language = i18n::languages::ENGLISH;
  i18n::languages::Language trg_language = i18n::languages::ENGLISH;
  // Present when either language is Chinese. Held by pointer so that a test converter can
  // stand in for the default one.
  std::unique_ptr<C2CConverter> c2c_converter;
  DecoderOptions decoder_options;  // phrase-based decoder options of the source side
  bool is_pbmt_supported = false;
  std::unique_ptr<OfflineLMApproxMap> lm;  // over lm_data
  std::unique_ptr<nlp::ExtendedPreprocessor> preprocessor;
  // Vouches for the bound reorder blob while the pre-processor that names it by address may
  // use it; the word reorderer refuses any address that is not registered.
  std::unique_ptr<nlp_pelk::mobile::RegisteredModelBytes> reorder_model_registration;
  // Made only when is_pbmt_supported, and then all of them or, refused, none.
  std::array<std::unique_ptr<GlossightDecoder>, kNumPBMTDecoders> decoders;
  // Why the decoders were refused at load (then all are null); OK when they loaded or the
  // package has no phrase-based decoder.
  absl::Status phrase_route_refusal;
  nlp::NMTDecoderOptions nmt_decoder_options;
  std::unique_ptr<ostrel_nmt::OfflineBatchDecoderEigen> legacy_nmt_decoder;
  // Present when the package has a neural model (and no older decoder); the translator is
  // created, or the model refused, when a sentence first needs it, and the refusal kept.
  std::unique_ptr<LazyOfflineTranslator> offline_translator;
  // Short-text answers and the lexicon.
  std::unique_ptr<translating::offline::dictionary::Dictionary> offline_dictionary;
  std::unique_ptr<translating::offline::FallbackToPB> fallback_to_pb;
  std::unique_ptr<translating::offline::NMTRapidResponse> nmt_rapid_response;
  std::unique_ptr<translating::offline::STTRapidResponse> stt_rapid_response;
  std::unique_ptr<translit::api::TranslitModel> src_translit_model;
  std::unique_ptr<translit::api::TranslitModel> trg_translit_model;
  // The file images read by the direct-file loader (LoadDictionary), which owns them; empty
  // when the images belong to someone else (MergedDictionary).
  std::vector<std::unique_ptr<uint8_t[]>> loaded_files;
};

// Resets the file list (releasing images the state owns), the segments, the languages and
// the side, and releases the patched Translates copy, the language model, the decoders and
// the neural translator (so that none is created for a package no longer loaded); other
// members keep their values until the next initialisation replaces them.
void ReInitMergedDict(MergedDictState* state);
// Describes a package in one directory: the neural model in "translate_<s><t>", the
// romanisers in "translit_<code>".
void InitMergedDict(std::string_view source, std::string_view target,
                    std::string_view fallback_rules_path, std::string_view nmt_rules_path,
                    std::string_view stt_rules_path, std::string_view src_translit_rules_path,
                    std::string_view trg_translit_rules_path, std::string_view dir,
                    MergedDictState* state);
// Describes a package given by five locations.
void InitMergedDict(std::string_view source, std::string_view target,
                    const PackageFileInfo& dict_location, const PackageFileInfo& nmt_location,
                    const PackageFileInfo& src_translit_location,
                    const PackageFileInfo& trg_translit_location,
                    const PackageFileInfo& offline_dict_location, std::string_view nmt_rules_path,
                    std::string_view stt_rules_path, std::string_view src_translit_rules_path,
                    std::string_view trg_translit_rules_path, MergedDictState* state);

// Checks the package files and segments in state->memory_areas, binds the segments, checks
// the embedded models, builds the pre-processor and the phrase-based decoders and runs the
// component initialisers. True only when every step passes; every failure is logged. A
// neural model or phrase-based decoder that is refused is no failure of the package: its
// cause is logged and kept, as the translator's refusal (found when a sentence first needs
// the model) or as phrase_route_refusal.
bool InitAndCrosscheckLoadedDict(MergedDictState* state);

// The file beside a package's dictionary files that names, one line a direction, the files
// whose look-up tables (CheckLookupTables: the order of every word, the target of every
// value; tens of milliseconds for a package of tens of megabytes) passed when the package
// was installed. A load whose files are the ones named, by size and their segments' stored
// checksums (the segment checks still sum every word, so the content is the one checked),
// skips those two checks; any other load makes them.
inline constexpr char kCheckedTablesFileName[] = "checked_tables.txt";
// A record holds a line a direction of a few hundred bytes: a larger file, a link or a
// special file in its place is read as no record, and the tables are checked in full.
inline constexpr size_t kMaxCheckedTablesBytes = 16 << 10;

// The line of kCheckedTablesFileName that stands for the images in `image` read from source
// to target: the direction, then each file's name, size and a hash of its segments' headers,
// which hold their checksums. REQUIRES: the images passed the file and segment checks, and
// image.segments holds their segments.
std::string CheckedTablesLine(const MergedDictImage& image, std::string_view source,
                              std::string_view target);

// Run at install, over the unpacked dictionary directory of the package of languages a and b
// (either order) and its version: checks, for each direction, the files a load of it reads
// (both, from, update) as the load would, and writes kCheckedTablesFileName with the line of
// each direction that passes. A record the package brought with it is removed first: only
// this check writes one. A DataLoss error naming the direction, the file and the check
// when a direction fails (its load would fail the same way); another error when a record
// this check did not write would remain; a record that cannot be written is only a slower
// load, and is logged.
absl::Status RecordCheckedTables(std::string_view dict_dir, std::string_view a,
                                 std::string_view b, std::string_view version);

// Builds state->lm over the language-model image (kept whatever the outcome) and tests its
// alignment, version, size and vocabulary fingerprint function.
bool LangModelSanityCheck(MergedDictState* state);
// The compound splitter bytes parse as a CompoundVocabularies message.
bool CompoundSplitterModelSanityCheck(const MergedDictState& state);
bool ReorderModelSanityCheck(const MergedDictState& state);
// Reads the decoder options of the package, tests their languages against source and
// target and the presence of the TEXT mode the decoders run in, and adapts the
// pre-processing lists of version 1.0 options. REQUIRES: out != nullptr.
bool DecoderOptionsSanityCheck(const MergedDictState& state, i18n::languages::Language source,
                               i18n::languages::Language target, DecoderOptions* out);
// The pre-processing chain's specification: the fixed components, then the compound
// splitter, the word reorderer and the source word-piece model when the package has them.
// FAILED_PRECONDITION when an older-neural graph comes without its word-piece model.
absl::StatusOr<std::string> MakePreprocessorSpec(const MergedDictState& state);

// The package holds an offline dictionary or at least one file.
bool IsValidDictionary(const MergedDictState& state);
// The offline dictionary's build date, else the builddate of the first file's leading
// Encoding segment; 0 when not known.
uint32_t GetBuildDate(const MergedDictState& state);

// Direct-file loader for tools: reads "<prefix>_<l1>_<l2>_<version>_both.bin", the
// "_from_<source>" file (with all, also "_from_<target>"), "_update.bin" and the optional
// "_ocrfrom_" files into state, which owns them, and checks and binds them. False (state
// unloaded) when a file is missing or the check fails, unless all.
bool LoadDictionaryInternal(std::string_view prefix, std::string_view source,
                            std::string_view target, std::string_view version, bool all,
                            MergedDictState* state);
bool LoadDictionary(std::string_view prefix, std::string_view source, std::string_view target,
                    std::string_view version, MergedDictState* state);
// Always true.
bool LoadDictionaryAll(std::string_view prefix, std::string_view source, std::string_view target,
                       std::string_view version, MergedDictState* state);
// Frees the files the direct-file loader read and re-initialises the state.
void UnloadDictionary(MergedDictState* state);

// Sizes the phrase-based fan-out over a worker pool.
class DecoderWorkerOption {
 public:
  // REQUIRES: num_pbmt_decoders >= 1.
  DecoderWorkerOption(lexora::ThreadPool* pool, int32_t num_pbmt_decoders);
  // 1 without a pool, else min(num_pbmt_decoders, n, 4). REQUIRES: n >= 1.
  int32_t GetNumPBMTDecoders(int32_t n) const;
  lexora::ThreadPool* pool() const { return pool_; }

 private:
  lexora::ThreadPool* pool_;
  int32_t num_pbmt_decoders_;
};

}  // namespace translating::native_app::mergeddict

#endif  // LEXORA_TRANSLATING_NATIVE_APP_DICTIONARY_STATE_MERGED_DICT_STATE_H_
