// The run's locale tag (e.g. "de_CH") from the user interface language, or
// from the regional format when the command line asks for it.
#pragma once

#include <windows.h>

#include <string>

#include "base/LauncherState.h"

std::string selectLocaleTag(const ArgumentList& arguments);
// Table lookup alone: exact id, then the primary language, else "en".
std::string localeTagFor(WORD languageId);
// The two-letter language of a tag, and its country ("" when it has none).
std::string languageCodeOf(const std::string& tag);
std::string countryCodeOf(const std::string& tag);
