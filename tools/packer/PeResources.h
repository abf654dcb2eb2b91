// The resources of a PE program image held in memory.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "ResourceTree.h"

// The image's resources; none when it has no resource directory. Throws
// InputError when the headers or the tree are broken.
std::vector<ResourceEntry> imageResources(const std::string& image);

// The image with its resource section rebuilt from the entries. The section
// keeps its place and grows or shrinks; the discardable sections behind it
// (the base relocations) move along, and the section table, the data
// directories, SizeOfImage and SizeOfInitializedData follow. The CheckSum
// field is set to 0: it covers the whole output file, which the caller writes.
std::string replaceImageResources(const std::string& image, const std::vector<ResourceEntry>& entries);

// A branded image carries, as this resource, the parts of the launcher's image
// that branding replaced (its headers up to the end of the section table, and
// everything from the resource section on), so that packing the branded image
// again starts from that launcher. `bareImage` must already have the fields
// that packing clears cleared.
ResourceEntry bareImageRecord(const std::string& bareImage);

// The launcher image a branded image was made from; empty when the image
// carries no record. Throws InputError when the record does not fit the image.
std::string restoreBareImage(const std::string& image);

// Offset of the optional header's CheckSum field.
uint64_t peChecksumOffset(const std::string& image);
