/*
 * Mounts the compiled-in tables through init modules that are registered during static
 * initialisation and run with the process initialisation, which is started on demand.
 */
#include "nlp/ambry/translit/api/portable_init.h"

#include "base/init.h"
#include "base/memfile.h"
#include "nlp/ambry/translit/api/embedded_tables.h"

namespace nlp_ambry::utils {

std::atomic<bool> kInitCorvaneDone{false};

void PortableInitCorvane() {
  // Acquire pairs with the release store in CheckCorvaneInitDone: a caller that sees true also
  // sees the writes made before it.
  if (kInitCorvaneDone.load(std::memory_order_acquire)) return;
  // InitializeProcess serialises its callers, so two first calls run the modules once.
  static char program[] = "util_cc";
  // Shaped like main's argv, with a closing null; static, so the pointers outlast the call.
  static char* args[] = {program, nullptr};
  int argc = 1;
  char** argv = args;
  lexora::InitializeProcess("util_cc", &argc, &argv, true);
}

namespace {

const bool kModulesRegistered = [] {
  lexora::RegisterModuleInitializer(
      {"builtin_file", "builtin_file__memfiles_embed_internal",
       [] { lexora::memfile::RegisterBuiltinFiles(memfiles_embed_internal_create(), "/"); },
       {"mem"}});
  lexora::RegisterModuleInitializer(
      {"builtin_file", "builtin_file__exec_graphs_embed_internal",
       [] { lexora::memfile::RegisterBuiltinFiles(exec_graphs_embed_internal_create(), "/"); },
       {"mem"}});
  lexora::RegisterModuleInitializer(
      {"module", "CheckCorvaneInitDone",
       [] { kInitCorvaneDone.store(true, std::memory_order_release); }, {}});
  return true;
}();

}  // namespace
}  // namespace nlp_ambry::utils
