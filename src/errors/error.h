// The library's coded errors. They are plain values returned beside results,
// never thrown, so a caller can keep, copy or ignore them freely.
#pragma once

#include <cstdint>
#include <string>

namespace tarn::errors {

// The code every ErrorCast carries: a value could not be cast to what was asked.
inline constexpr std::int64_t ErrorCastCode = 8;

struct ErrorBase {
  std::int64_t Code = 0;  // 0: the error carries no code
  std::string Message;

  const std::string& Error() const { return Message; }
  std::int64_t GetCode() const { return Code; }
};

// Embeds ErrorBase as its only member, so it answers Code, Message, Error()
// and GetCode() exactly as the base does.
struct ErrorCast : ErrorBase {};

ErrorCast NewErrorCast(std::string message);

}  // namespace tarn::errors
