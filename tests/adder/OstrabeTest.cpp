// The stand-in outside library: a plain sum, wrapping around in two's complement.
#include "Ostrabe.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

// One case: AddTwoNumsInKt(A, B) must equal Sum, so an overflowing pair needs its wrapped 32-bit
// result written here.
struct TSum {
    std::int32_t A, B, Sum;
};

class OstrabeSumTest : public testing::TestWithParam<TSum> { };

TEST_P(OstrabeSumTest, AddsWithWrapAround)
{
    EXPECT_EQ(AddTwoNumsInKt(GetParam().A, GetParam().B), GetParam().Sum);
}

constexpr std::int32_t Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t Min = std::numeric_limits<std::int32_t>::min();

// Out-of-range sums shift by 2^32: Max + Max is 2^32 - 2, giving -2, and Min + Min is -2^32,
// giving 0.
INSTANTIATE_TEST_SUITE_P(Sums, OstrabeSumTest, testing::Values(
    TSum{10, 10, 20},
    TSum{0, 0, 0},
    TSum{-3, -4, -7},
    TSum{Max, 1, Min},
    TSum{Min, -1, Max},
    TSum{Max, Max, -2},
    TSum{Min, Min, 0}));

} // namespace
