// A frame compiled as most of the launcher is: without exception tables.
#pragma once

void callWithoutUnwindTables(void (*body)());
