// The error domains, codes and constructors of every front-end answer.
//
// Codes in LXKErrorDomain are the canonical status codes; codes in LXKDownloadErrorDomain
// name the download failures of their own. Every error carries its text as its localized
// description. The constructors keep no state and may be called from any thread.
#ifndef LEXORA_MODEL_DOWNLOAD_LXK_ERROR_H_
#define LEXORA_MODEL_DOWNLOAD_LXK_ERROR_H_

#include <cstdint>
#include <stdexcept>
#include <string>

#include "platform/error.h"

namespace lexora {

using LXKError = platform::ErrorPtr;

inline constexpr char LXKErrorDomain[] = "com.corvane.lexora";
inline constexpr char LXKDownloadErrorDomain[] = "com.corvane.lexora.download";
// User-information key of the HTTP status (an int64_t) of errors made from one.
inline constexpr char LXKErrorUserInfoKeyHttpStatusCode[] = "LXKErrorUserInfoKeyHttpStatusCode";

// Codes of LXKErrorDomain.
enum LXKMLErrorCode : int64_t {
  LXKMLErrorCodeCancelled = 1,
  LXKMLErrorCodeUnknown = 2,
  LXKMLErrorCodeInvalidArgument = 3,
  LXKMLErrorCodeDeadlineExceeded = 4,
  LXKMLErrorCodeNotFound = 5,
  LXKMLErrorCodePermissionDenied = 7,
  LXKMLErrorCodeResourceExhausted = 8,
  LXKMLErrorCodeAborted = 10,
  LXKMLErrorCodeUnimplemented = 12,
  LXKMLErrorCodeInternal = 13,
  LXKMLErrorCodeUnavailable = 14,
  LXKMLErrorCodeUnauthenticated = 16,
};

// Codes of LXKDownloadErrorDomain.
enum LXKDownloadErrorCode : int64_t {
  LXKDownloadErrorCodeDeallocated = 0,
  LXKDownloadErrorCodeHashMismatch = 1,
  LXKDownloadErrorCodeIncompatibleModel = 2,
};

// A programming error of a caller (for example a missing argument that may never be
// missing), raised as an exception with a name and a reason.
class LXKException : public std::logic_error {
 public:
  LXKException(std::string name, const std::string& reason)
      : std::logic_error(reason), name_(std::move(name)) {}
  const std::string& name() const { return name_; }
  std::string reason() const { return what(); }

 private:
  std::string name_;
};

// The canonical code of an HTTP status.
int64_t LXKMLErrorCodeForHttpStatusCode(int64_t http_status_code);

LXKError lxk_mlErrorWithCodeDescription(int64_t code, const std::string& description);
LXKError lxk_mlErrorWithCodeDescriptionUnderlyingError(int64_t code,
                                                       const std::string& description,
                                                       const LXKError& underlying_error);
// The code follows the HTTP status; the status is kept under
// LXKErrorUserInfoKeyHttpStatusCode.
LXKError lxk_mlErrorWithHttpStatusCode(int64_t http_status_code,
                                       const std::string& description);
LXKError lxk_invalidArgumentMLErrorWithDescription(const std::string& description);
LXKError lxk_unknownMLErrorWithDescription(const std::string& description);
LXKError lxk_internalMLErrorWithDescription(const std::string& description);
LXKError lxk_internalMLErrorWithDescriptionUnderlyingError(const std::string& description,
                                                           const LXKError& underlying_error);

// The save forms store the new error through `error` when it is given.
void lxk_saveMLErrorDescriptionError(int64_t code, const std::string& description,
                                     LXKError* error);
void lxk_saveMLErrorDescriptionUnderlyingErrorError(int64_t code,
                                                    const std::string& description,
                                                    const LXKError& underlying_error,
                                                    LXKError* error);
void lxk_saveDownloadErrorWithCode(int64_t code, const std::string& description,
                                   LXKError* error);
void lxk_saveInvalidArgumentMLErrorWithDescription(const std::string& description,
                                                   LXKError* error);
void lxk_saveUnknownMLErrorWithDescription(const std::string& description, LXKError* error);
void lxk_saveInternalMLErrorWithDescriptionError(const std::string& description,
                                                 LXKError* error);
void lxk_saveInternalMLErrorWithDescriptionUnderlyingErrorError(
    const std::string& description, const LXKError& underlying_error, LXKError* error);

}  // namespace lexora

#endif  // LEXORA_MODEL_DOWNLOAD_LXK_ERROR_H_
