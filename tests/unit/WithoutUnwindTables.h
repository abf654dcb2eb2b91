// A frame compiled as most of the launcher is: without exception tables at
// 32 bits, with them at 64 bits.
#pragma once

void callWithoutUnwindTables(void (*body)());
