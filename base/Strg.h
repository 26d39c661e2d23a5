#pragma once
// String helpers. Strings are UTF-8.
#include <string>

// Appends Ch to AText unless AText already ends with it.
void SetLastChar(std::string& AText, char16_t Ch);
