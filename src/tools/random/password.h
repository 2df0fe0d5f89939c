// Random passwords that always hold a special character, a digit and an
// upper-case letter. Every draw comes from the system's secure random source.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarn::random {

// 'd' stands twice and 'u' to 'z' not at all: passwords keep this alphabet.
inline constexpr std::string_view lowerCharSet = "abcdedfghijklmnopqrst";
inline constexpr std::string_view upperCharSet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
inline constexpr std::string_view specialCharSet = "!@#$%&*";
inline constexpr std::string_view numberSet = "0123456789";

// lowerCharSet, upperCharSet, specialCharSet and numberSet joined in that
// order: 64 characters. Built once by BuildAllCharSet (the tools start-up);
// should anything ask before that, it is built then.
const std::string& allCharSet();
void BuildAllCharSet();

// Each count is capped here, so that a wild request cannot exhaust memory.
inline constexpr std::int64_t maxCharacterCount = std::int64_t{1} << 20;

// `length` characters, but never fewer than 3.
std::string RandomPassword(std::int64_t length);

// At least minSpecialChar, minNum and minUpperCase characters of those
// classes, filled up to passwordLength from allCharSet, then shuffled. Negative
// counts count as zero; the minimums win over passwordLength.
std::string generatePassword(std::int64_t passwordLength, std::int64_t minSpecialChar,
                             std::int64_t minNum, std::int64_t minUpperCase);

}  // namespace tarn::random
