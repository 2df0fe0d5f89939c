/*
 * Joins the caller's version to a toolchain text fixed at compile time, with a fallback when the
 * build defines none.
 */
#include "context/context.h"

#ifndef TARN_TOOLCHAIN
#define TARN_TOOLCHAIN "unknown toolchain"
#endif

namespace tarn::context {

std::string Version(std::string_view version) {
  std::string out(version);
  out += ", build ";
  out += TARN_TOOLCHAIN;
  return out;
}

}  // namespace tarn::context
