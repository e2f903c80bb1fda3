/*
 * Holds the constant tables of amp models and cabinets and looks rows up by kind and index. The
 * lookups return references into static tables, which stay valid for the whole run.
 */
#include "plugins/amp/AmpModels.h"

#include <algorithm>
#include <array>

namespace quillmoor::amp
{
namespace
{
// Rows are found by position, so their order is the meaning of the index.
constexpr std::array<ModelSpec, 4> guitarModels { {
    { 0.0, 24.0, 0, 0.0, 0, 0, -1.9 },   // Clean
    { 6.0, 36.0, 1, 0.25, 1, 1, -9.1 },  // Crunch
    { 12.0, 48.0, 1, 0.15, 2, 1, -10.3 }, // High Gain
    { 18.0, 54.0, 2, 0.0, 3, 1, -10.2 }, // Modern Metal
} };

// The tone-stack column is 0 throughout, as the bass path does not run the tone stack.
constexpr std::array<ModelSpec, 4> bassModels { {
    { 0.0, 18.0, 0, 0.0, 0, 0, -4.9 },  // Clean
    { 6.0, 30.0, 1, 0.2, 0, 0, -11.4 }, // Vintage
    { 12.0, 42.0, 2, 0.0, 4, 0, -16.0 }, // Modern
    { 0.0, 12.0, 3, 0.0, 0, 0, -3.2 },  // Hi-Fi
} };

// The zeros of a direct row are not designed into filters: designCab returns first.
constexpr std::array<CabSpec, 4> guitarCabs { {
    { false, 100.0, 0.71, 2500.0, 4.0, 1.5, 6000.0 }, // 1x12
    { false, 80.0, 1.0, 2000.0, 3.0, 1.5, 5500.0 },   // 2x12
    { false, 60.0, 1.4, 1800.0, 2.0, 1.5, 5000.0 },   // 4x12
    { true, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0 },           // Direct
} };

constexpr std::array<CabSpec, 4> bassCabs { {
    { false, 35.0, 1.2, 600.0, 2.0, 1.2, 4000.0 }, // 1x15
    { false, 45.0, 1.0, 900.0, 3.0, 1.2, 5000.0 }, // 4x10
    { false, 30.0, 1.1, 700.0, 2.5, 1.2, 4500.0 }, // 8x10
    { true, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0 },        // DI
} };

// -1 becomes 0 and 9 becomes 3, so the lookup stays inside the four rows.
size_t limited (int index) noexcept { return static_cast<size_t> (std::clamp (index, 0, 3)); }
} // namespace

const ModelSpec& modelSpec (Kind kind, int index) noexcept
{
    return (kind == Kind::guitar ? guitarModels : bassModels)[limited (index)];
}

const CabSpec& cabSpec (Kind kind, int index) noexcept
{
    return (kind == Kind::guitar ? guitarCabs : bassCabs)[limited (index)];
}
} // namespace quillmoor::amp
