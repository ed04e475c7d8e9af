/*
 * Loads SentencePiece models and runs them through a table of C functions taken from a shared
 * module, so that none of the library's types appear here. The module is opened on first need and
 * its table, or the reason it could not be had, is kept for the rest of the process. A model's
 * bytes first pass the character map check, then go to a fresh module handle, and are finally read
 * back to find the model type. Results return through callbacks that append to strings and vectors
 * owned by the caller, which is why the methods clear their outputs before a call.
 */
#include "nlp/spm/spm_isolation.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "nlp/spm/internal/module_abi.h"
#include "nlp/spm/internal/module_paths.h"
#include "nlp/spm/internal/normalizer_maps.h"
#include "nlp/spm/internal/open_module.h"
#include "nlp/spm/internal/wire_format.h"

namespace lexora::spm {
namespace {

// The last models whose character maps passed the check, byte for byte: loading a package's
// neural model reads one vocabulary for its pre-processing and for each side, the same bytes
// each time, and the check of a map takes milliseconds.
constexpr size_t kCheckedModels = 4;

// The mutex guards the deque and is held for one lookup or one insertion, not during the map check
// between them. Two threads that bring the same new model may therefore both check it and both
// enter it; a duplicate merely takes up a slot.
struct CheckedModels {
  std::mutex mutex;
  std::deque<std::string> models;  // the newest first
};

// Allocated once and never destroyed, so it can still be used while other static objects are being
// torn down at exit.
CheckedModels& Checked() {
  static CheckedModels* const checked = new CheckedModels();
  return *checked;
}

bool CheckedBefore(std::string_view model) {
  CheckedModels& checked = Checked();
  std::lock_guard<std::mutex> lock(checked.mutex);
  // Compares whole contents, not a hash, so a match means identical bytes. A hit does not move the
  // entry to the front: models leave in order of insertion, not of last use.
  return std::find(checked.models.begin(), checked.models.end(), model) != checked.models.end();
}

void RememberChecked(std::string_view model) {
  CheckedModels& checked = Checked();
  std::lock_guard<std::mutex> lock(checked.mutex);
  checked.models.emplace_front(model);
  // With four models held, a fifth goes in at the front and the oldest drops off the back.
  if (checked.models.size() > kCheckedModels) checked.models.pop_back();
}

constexpr char kModuleFileName[] = "liblexora_spm_module.so";

// Exactly one of the two is meaningful once GetModule has filled it: a non-null api, or an error
// saying why there is none.
struct Module {
  const LexoraSpmApi* api = nullptr;
  std::string error;
};

// The context must be a std::string. Bytes are appended, never replaced, so a caller that reuses a
// string has to clear it first or the new text lands behind the old.
void AppendBytes(void* context, const char* data, size_t size) {
  static_cast<std::string*>(context)->append(data, size);
}

void AppendPiece(void* context, const char* piece, size_t size, uint32_t id, uint32_t begin,
                 uint32_t end) {
  static_cast<std::vector<Piece>*>(context)->push_back({std::string(piece, size), id, begin, end});
}

void AppendDecodedPiece(void* context, const char* piece, size_t piece_size, const char* surface,
                        size_t surface_size, uint32_t id) {
  static_cast<std::vector<DecodedPiece>*>(context)->push_back(
      {std::string(piece, piece_size), std::string(surface, surface_size), id});
}

// The module beside the running executable, else where the build put it.
std::vector<std::string> Candidates() {
  std::vector<std::string> out;
  char exe[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  if (n > 0) {
    // readlink writes no terminating NUL, so the length comes from its return value. Cutting after
    // the last slash keeps the slash: "/opt/app/tool" becomes "/opt/app/", ready for the file
    // name.
    std::string dir(exe, static_cast<size_t>(n));
    dir.resize(dir.rfind('/') + 1);
    out.push_back(dir + kModuleFileName);
  }
  out.push_back(internal::kBuiltModulePath);
  return out;
}

const Module& GetModule() {
  // The static initializer runs once even when several threads arrive together, and a failure is
  // kept as well: later calls return the same error without trying again.
  static const Module* module = [] {
    auto* m = new Module;
    for (const std::string& path : Candidates()) {
      // Only an unreadable candidate passes the search on to the next one. A readable file that
      // fails to open, or has the wrong interface version, ends the search with its own error.
      if (access(path.c_str(), R_OK) != 0) continue;
      void* handle = internal::OpenModule(path.c_str());
      if (handle == nullptr) {
        m->error = std::string("Could not open the SentencePiece module: ") + dlerror();
        return m;
      }
      auto api_function =
          reinterpret_cast<LexoraSpmApiFunction>(dlsym(handle, LEXORA_SPM_API_SYMBOL));
      const LexoraSpmApi* api = api_function == nullptr ? nullptr : api_function();
      if (api == nullptr || api->abi_version != LEXORA_SPM_ABI_VERSION) {
        m->error = "The SentencePiece module at " + path + " has another interface version";
        return m;
      }
      m->api = api;  // the module stays loaded for the life of the process
      return m;
    }
    m->error = std::string("SentencePiece module ") + kModuleFileName + " not found";
    return m;
  }();
  return *module;
}

}  // namespace

bool Available(std::string* error) {
  const Module& module = GetModule();
  if (module.api == nullptr && error != nullptr) *error = module.error;
  return module.api != nullptr;
}

ModelType ModelTypeOfSerializedModel(std::string_view serialized_model) {
  // proto2 default of the field is UNIGRAM; a model without trainer settings says nothing.
  ModelType type = ModelType::kUnknown;
  // The walk's result is ignored, so a model damaged further on keeps whatever type was found
  // before the damage. For the bytes 12 02 18 02, key 0x12 is field 2 with a length of 2, and
  // inside it key 0x18 is field 3 with value 2, giving kBpe.
  internal::WalkFields(
      serialized_model, [&](uint32_t number, int wire_type, uint64_t, std::string_view spec) {
        if (number != 2 || wire_type != 2) return;
        if (type == ModelType::kUnknown) type = ModelType::kUnigram;
        internal::WalkFields(spec, [&](uint32_t field, int field_wire_type, uint64_t value,
                                       std::string_view) {
          if (field == 3 && field_wire_type == 0) {
            // The range check comes before the cast, so a value such as 9 gives kUnknown and not
            // an enumerator that does not exist. If the field occurs more than once, the last one
            // counts.
            type = value >= 1 && value <= 4 ? static_cast<ModelType>(value) : ModelType::kUnknown;
          }
        });
      });
  return type;
}

std::unique_ptr<Processor> Processor::LoadFromFile(const std::string& path, std::string* error) {
  // Read here, so that the model's maps are checked like those of any serialized model.
  std::ifstream file(path, std::ios::binary);
  if (!file.is_open()) {
    *error = "Could not open the SentencePiece model " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) {
    *error = "Could not read the SentencePiece model " + path;
    return nullptr;
  }
  return LoadFromSerialized(bytes, error);
}

// Only passes are remembered; a refused model is checked afresh each time and so yields its
// message again. On success *error is left as it was.
bool Processor::CheckSerialized(std::string_view serialized_model, std::string* error) {
  // The library walks the maps without bounds checks.
  if (CheckedBefore(serialized_model)) return true;
  if (std::string refusal = internal::CheckNormalizerMaps(serialized_model); !refusal.empty()) {
    *error = std::move(refusal);
    return false;
  }
  RememberChecked(serialized_model);
  return true;
}

std::unique_ptr<Processor> Processor::LoadFromSerialized(std::string_view serialized_model,
                                                         std::string* error) {
  // Runs before the module is looked up, so a damaged map is reported even where the module is
  // unavailable.
  if (!CheckSerialized(serialized_model, error)) return nullptr;
  const Module& module = GetModule();
  if (module.api == nullptr) {
    *error = module.error;
    return nullptr;
  }
  // The Processor owns the handle from here on, so each early return below destroys it through the
  // destructor.
  std::unique_ptr<Processor> processor(new Processor(module.api->create()));
  error->clear();
  if (!module.api->load_serialized(processor->handle_, serialized_model.data(),
                                   serialized_model.size(), AppendBytes, error)) {
    return nullptr;
  }
  if (!processor->Finish(error)) return nullptr;
  return processor;
}

// Takes the model's bytes back from the module instead of keeping the caller's, and reads the type
// from those. Relies on serialized_model_ being empty, since AppendBytes adds to it.
bool Processor::Finish(std::string* /*error*/) {
  GetModule().api->serialized_model(handle_, AppendBytes, &serialized_model_);
  model_type_ = ModelTypeOfSerializedModel(serialized_model_);
  return true;
}

// The api is non-null here: the constructor is private, and LoadFromSerialized calls it only after
// finding the module usable.
Processor::~Processor() { GetModule().api->destroy(handle_); }

bool Processor::Encode(std::string_view text, std::vector<Piece>* pieces,
                       std::string* error) const {
  pieces->clear();
  error->clear();
  // Shares the module's encode function with SampleEncode; the 0 after the text size, where
  // SampleEncode passes 1, asks for plain encoding.
  return GetModule().api->encode(handle_, text.data(), text.size(), 0, 1, 0.0f, AppendPiece, pieces,
                                 AppendBytes, error) != 0;
}

bool Processor::SampleEncode(std::string_view text, int nbest_size, float alpha,
                             std::vector<Piece>* pieces, std::string* error) const {
  pieces->clear();
  error->clear();
  return GetModule().api->encode(handle_, text.data(), text.size(), 1, nbest_size, alpha,
                                 AppendPiece, pieces, AppendBytes, error) != 0;
}

bool Processor::Decode(const std::vector<std::string>& pieces, std::string* text,
                       std::string* error) const {
  // These arrays borrow the bytes of the caller's strings, which must stay unchanged until the
  // call returns. Sizes travel separately, so a piece needs no terminating NUL.
  std::vector<const char*> data;
  std::vector<size_t> sizes;
  for (const std::string& piece : pieces) {
    data.push_back(piece.data());
    sizes.push_back(piece.size());
  }
  text->clear();
  error->clear();
  return GetModule().api->decode(handle_, data.data(), sizes.data(), pieces.size(), AppendBytes,
                                 text, AppendBytes, error) != 0;
}

bool Processor::DecodeIds(const std::vector<int>& ids, std::vector<DecodedPiece>* pieces,
                          std::string* error) const {
  pieces->clear();
  error->clear();
  // With 60 pieces, ids 0 to 59 pass and 60 is refused. The whole list is checked before the
  // module is called, so one bad id leaves *pieces empty, not partly filled.
  const int size = GetPieceSize();
  for (const int id : ids) {
    // The library does not check the range itself: it would read outside its tables.
    if (id < 0 || id >= size) {
      *error = "Id " + std::to_string(id) + " is outside the vocabulary of " +
               std::to_string(size) + " pieces";
      return false;
    }
  }
  return GetModule().api->decode_ids(handle_, ids.data(), ids.size(), AppendDecodedPiece, pieces,
                                     AppendBytes, error) != 0;
}

bool Processor::SetEncodeExtraOptions(std::string_view options, std::string* error) {
  error->clear();
  return GetModule().api->set_encode_extra_options(handle_, options.data(), options.size(),
                                                   AppendBytes, error) != 0;
}

int Processor::UnkId() const { return GetModule().api->unk_id(handle_); }

int Processor::EosId() const { return GetModule().api->eos_id(handle_); }

int Processor::GetPieceSize() const { return GetModule().api->piece_size(handle_); }

int Processor::PieceToId(std::string_view piece) const {
  return GetModule().api->piece_to_id(handle_, piece.data(), piece.size());
}

std::string Processor::IdToPiece(int id) const {
  std::string out;
  GetModule().api->id_to_piece(handle_, id, AppendBytes, &out);
  return out;
}

}  // namespace lexora::spm
