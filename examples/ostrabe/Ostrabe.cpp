#include "Ostrabe.h"

int32_t AddTwoNumsInKt(int32_t A, int32_t B)
{
    // Unsigned addition wraps by definition, and the conversion back is modular in C++20,
    // so no pair of arguments overflows a signed type.
    return static_cast<int32_t>(static_cast<uint32_t>(A) + static_cast<uint32_t>(B));
}
