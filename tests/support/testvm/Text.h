// Text helpers the test VM and the test jli.dll share.
#pragma once

#include <string>
#include <vector>

#include "JsonString.h"

namespace testvm {

std::string utf8(const std::wstring& text);
std::string utf8(const std::u16string& text);
std::wstring wide(const std::string& utf8Text);
// The non-empty parts between separators.
std::vector<std::string> splitAt(const std::string& text, char separator);
// Tokens separated by any of the blanks; double quotes group and are
// dropped. With lists, a JSON list that starts a token or follows a "tag:"
// ("[...]", blanks and quotes kept) is part of one token.
std::vector<std::string> quotedTokens(const std::string& line, const char* blanks, bool lists = false);

}  // namespace testvm
