/*
 * Builds the cast error from its fixed code and a message taken over by move.
 */
#include "errors/error.h"

#include <utility>

namespace tarn::errors {

ErrorCast NewErrorCast(std::string message) {
  ErrorCast e;
  e.Code = ErrorCastCode;
  e.Message = std::move(message);
  return e;
}

}  // namespace tarn::errors
