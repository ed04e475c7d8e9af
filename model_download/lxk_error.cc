/*
 * Turns failures into platform error objects that carry a domain, a code and a text. The specific
 * constructors fix a code and pass through the general ones, so the choice of domain and the call
 * to platform::Error::Make stay in a few places. The save variants build the same errors but
 * deliver them through an out-parameter, for functions that report failure by their return value.
 * No state is shared between calls, and no order of calls is needed.
 */
#include "model_download/lxk_error.h"

namespace lexora {

// Matches exact statuses, not classes of them: 404 gives 5, while 500 and even 200 fall to the
// default and give 2 (unknown). A caller therefore has to decide that a status is a failure before
// asking for its code.
int64_t LXKMLErrorCodeForHttpStatusCode(int64_t http_status_code) {
  switch (http_status_code) {
    case 400:
      return LXKMLErrorCodeInvalidArgument;
    case 401:
      return LXKMLErrorCodeUnauthenticated;
    case 403:
      return LXKMLErrorCodePermissionDenied;
    case 404:
      return LXKMLErrorCodeNotFound;
    case 409:
      return LXKMLErrorCodeAborted;
    case 429:
      return LXKMLErrorCodeResourceExhausted;
    case 499:
      return LXKMLErrorCodeCancelled;
    case 501:
      return LXKMLErrorCodeUnimplemented;
    case 503:
      return LXKMLErrorCodeUnavailable;
    case 504:
      return LXKMLErrorCodeDeadlineExceeded;
    default:
      return LXKMLErrorCodeUnknown;
  }
}

LXKError lxk_mlErrorWithCodeDescription(int64_t code, const std::string& description) {
  return platform::Error::Make(LXKErrorDomain, code, description);
}

LXKError lxk_mlErrorWithCodeDescriptionUnderlyingError(int64_t code,
                                                       const std::string& description,
                                                       const LXKError& underlying_error) {
  return platform::Error::Make(LXKErrorDomain, code, description, underlying_error);
}

LXKError lxk_mlErrorWithHttpStatusCode(int64_t http_status_code,
                                       const std::string& description) {
  // Several statuses can share one code, for example 500 and 502 both become unknown, so the
  // number itself travels in the user information. The nullptr fills the underlying-error
  // position, because a bare status has no earlier error behind it.
  return platform::Error::Make(LXKErrorDomain,
                               LXKMLErrorCodeForHttpStatusCode(http_status_code), description,
                               nullptr,
                               {{LXKErrorUserInfoKeyHttpStatusCode, http_status_code}});
}

LXKError lxk_invalidArgumentMLErrorWithDescription(const std::string& description) {
  return lxk_mlErrorWithCodeDescription(LXKMLErrorCodeInvalidArgument, description);
}

LXKError lxk_unknownMLErrorWithDescription(const std::string& description) {
  return lxk_mlErrorWithCodeDescription(LXKMLErrorCodeUnknown, description);
}

LXKError lxk_internalMLErrorWithDescription(const std::string& description) {
  return lxk_mlErrorWithCodeDescription(LXKMLErrorCodeInternal, description);
}

// Keeps the cause attached to the new error, so the internal code does not hide what failed below
// it.
LXKError lxk_internalMLErrorWithDescriptionUnderlyingError(const std::string& description,
                                                           const LXKError& underlying_error) {
  return lxk_mlErrorWithCodeDescriptionUnderlyingError(LXKMLErrorCodeInternal, description,
                                                       underlying_error);
}

void lxk_saveMLErrorDescriptionError(int64_t code, const std::string& description,
                                     LXKError* error) {
  // A null pointer means the caller does not want the details; the error is then not even built.
  // Otherwise whatever *error held before is replaced.
  if (error != nullptr) *error = lxk_mlErrorWithCodeDescription(code, description);
}

void lxk_saveMLErrorDescriptionUnderlyingErrorError(int64_t code,
                                                    const std::string& description,
                                                    const LXKError& underlying_error,
                                                    LXKError* error) {
  if (error != nullptr) {
    *error = lxk_mlErrorWithCodeDescriptionUnderlyingError(code, description, underlying_error);
  }
}

void lxk_saveDownloadErrorWithCode(int64_t code, const std::string& description,
                                   LXKError* error) {
  // Uses the download domain, where numbers mean something else: 1 is a hash mismatch here but a
  // cancellation in LXKErrorDomain. Readers of the error must compare the domain as well as the
  // code.
  if (error != nullptr) *error = platform::Error::Make(LXKDownloadErrorDomain, code, description);
}

void lxk_saveInvalidArgumentMLErrorWithDescription(const std::string& description,
                                                   LXKError* error) {
  lxk_saveMLErrorDescriptionError(LXKMLErrorCodeInvalidArgument, description, error);
}

void lxk_saveUnknownMLErrorWithDescription(const std::string& description, LXKError* error) {
  lxk_saveMLErrorDescriptionError(LXKMLErrorCodeUnknown, description, error);
}

void lxk_saveInternalMLErrorWithDescriptionError(const std::string& description,
                                                 LXKError* error) {
  lxk_saveMLErrorDescriptionError(LXKMLErrorCodeInternal, description, error);
}

// Goes through the general save form, so the null check on the out-parameter happens there.
void lxk_saveInternalMLErrorWithDescriptionUnderlyingErrorError(
    const std::string& description, const LXKError& underlying_error, LXKError* error) {
  lxk_saveMLErrorDescriptionUnderlyingErrorError(LXKMLErrorCodeInternal, description,
                                                 underlying_error, error);
}

}  // namespace lexora
