#include "Strg.h"

namespace {

// UTF-8 form of one UTF-16 code unit; a lone surrogate has none and becomes U+FFFD.
std::string Utf8Of(char16_t Ch) {
  char32_t C = Ch;
  if (C >= 0xD800 && C <= 0xDFFF) C = 0xFFFD;
  std::string S;
  if (C < 0x80) {
    S += static_cast<char>(C);
  } else if (C < 0x800) {
    S += static_cast<char>(0xC0 | (C >> 6));
    S += static_cast<char>(0x80 | (C & 0x3F));
  } else {
    S += static_cast<char>(0xE0 | (C >> 12));
    S += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
    S += static_cast<char>(0x80 | (C & 0x3F));
  }
  return S;
}

}  // namespace

void SetLastChar(std::string& AText, char16_t Ch) {
  const std::string Tail = Utf8Of(Ch);
  if (!AText.ends_with(Tail)) AText += Tail;
}
