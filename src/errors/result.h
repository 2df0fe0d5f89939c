// A result and an error side by side; exactly one of them is meaningful.
#pragma once

#include <optional>
#include <utility>

#include "errors/error.h"

namespace tarn::errors {

template <typename T, typename E = ErrorBase>
struct Result {
  T value{};               // meaningful only when err is empty
  std::optional<E> err;

  bool ok() const { return !err.has_value(); }

  static Result Of(T v) { return Result{std::move(v), std::nullopt}; }
  static Result Fail(E e) { return Result{T{}, std::move(e)}; }
};

}  // namespace tarn::errors
