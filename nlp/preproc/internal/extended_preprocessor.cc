#include "nlp/preproc/internal/extended_preprocessor.h"

#include "base/logging.h"

namespace nlp {

// The component framework is not part of this build yet: the chain holds no components,
// and the roads that run it (phrase-based, older neural, romanisers) cannot be built either.
ExtendedPreprocessor::ExtendedPreprocessor(std::string_view preproc_spec, std::string_view,
                                           std::string_view, std::string_view,
                                           bool /*use_shared_factory*/, bool) {
  LX_VLOG(1) << "Pre-processing components are not available in this build; "
             << preproc_spec.size() << " bytes of specification unused.";
}

}  // namespace nlp
