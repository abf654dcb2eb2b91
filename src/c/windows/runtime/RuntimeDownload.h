// Downloading a runtime, or letting the user locate one, when none was
// shipped or found.
#pragma once

#include <windows.h>

#include <string>

enum class RuntimeProvision {
    downloaded,           // "jre.tar.gz" is in the extraction directory, to be unpacked
    located,              // the user's runtime is loaded
    declined,             // the choice was closed without either
    cancelled,            // the user gave up
    noInternetFunctions,  // wininet or one of its entries is missing (message 20002)
    downloadFailed,       // three attempts failed (message 20003)
};

// The positions of the progress bar that the download moves through.
struct ProgressSpan {
    int from;
    int to;
};

// Asks the user (dialog 104) or, with key 157, downloads at once. The caller
// ends the installer on the last three results.
RuntimeProvision provideRuntimeByDownload(HWND window, ProgressSpan bar);
// Up to three attempts of downloadOnce into "jre.tar.gz".
RuntimeProvision downloadRuntime(HWND window, const std::wstring& address, ProgressSpan bar);
bool downloadOnce(HWND window, const std::wstring& address, const char* target, ProgressSpan bar);
