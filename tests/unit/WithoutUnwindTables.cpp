#include "WithoutUnwindTables.h"

void callWithoutUnwindTables(void (*body)()) {
    body();
    asm volatile("");  // keeps the call from becoming a tail jump, which would leave no frame
}
