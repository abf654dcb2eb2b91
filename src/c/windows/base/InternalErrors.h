// The codes that message 1009 ("internal error") shows: one per place where
// the start-up cannot go on, so a user's report says which one failed.
#pragma once

namespace InternalError {
constexpr wchar_t extractionDirectory[] = L"7";   // no extraction directory could be created
constexpr wchar_t extractedFile[] = L"11";        // an embedded file could not be created
constexpr wchar_t unpack200[] = L"20";            // the runtime's unpack200 could not be started
constexpr wchar_t checksumRead[] = L"34";         // the bytes the checksum covers could not be read
constexpr wchar_t extractOnlyDirectory[] = L"70"; // the extract-only directory could not be created
constexpr wchar_t unextractedFile[] = L"71";      // "unextracted.txt" could not be written
constexpr wchar_t progressDialog[] = L"103";      // the progress dialog (103) could not be made
}  // namespace InternalError
