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

// `length` characters, but never fewer than 3.
std::string RandomPassword(std::int64_t length);

// minSpecialChar, minNum and minUpperCase characters of those classes, and
// passwordLength less those three (as given, so a negative minimum lengthens
// the fill) from allCharSet, then shuffled; each of the four counts below zero
// counts as zero. The minimums win over passwordLength. A length that no text
// can hold throws std::length_error, as building any such text would.
std::string generatePassword(std::int64_t passwordLength, std::int64_t minSpecialChar,
                             std::int64_t minNum, std::int64_t minUpperCase);

}  // namespace tarn::random
