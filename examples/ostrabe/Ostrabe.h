/* Ostrabe: the outside adder library that Pemmick is bound to at start-up. */
#ifndef OSTRABE_H
#define OSTRABE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The sum of both arguments, wrapping around in two's complement. */
__attribute__((visibility("default"))) int32_t AddTwoNumsInKt(int32_t A, int32_t B);

#ifdef __cplusplus
}
#endif

#endif /* OSTRABE_H */
