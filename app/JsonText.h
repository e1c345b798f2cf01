#pragma once

#include <string>
#include <string_view>

// UTF-8 text as a JSON string literal, with the escapes JSON requires.
std::string JsonText(std::string_view utf8);
