// Checks of the image files an installer author hands in (splash images,
// the PNG images inside icons): each is read whole and its structure checked,
// so a damaged file stops the build instead of showing nothing at run time.
#pragma once

#include <string>

// The file's bytes; throws InputError naming the path.
std::string readImageSource(const std::string& path);

bool isPng(const std::string& data);

// Throws InputError starting with `what` when the PNG stream is malformed:
// bad signature, a chunk cut or with a wrong CRC, no IHDR first, zero size, no IEND.
void checkPng(const std::string& data, const std::string& what);

// PNG, GIF or JPEG, the formats both the splash library and the imaging
// component decode. Throws InputError naming the path.
void checkSplashImage(const std::string& data, const std::string& path);
