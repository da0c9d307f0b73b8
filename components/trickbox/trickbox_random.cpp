/*
 * Counts the draws made from the C library's generator since its last seed.
 */
#include "components/trickbox/trickbox_random.h"

#include <cstdlib>

namespace Trickbox {
namespace {
RandomPosition position;
} // namespace

uint32_t randomDraw() {
    ++position.draws;
    return uint32_t(std::rand());
}

void randomSeed(uint32_t seed) {
    position = RandomPosition{seed, 0};
    std::srand(seed);
}

RandomPosition randomPosition() {
    return position;
}

void setRandomPosition(const RandomPosition& at) {
    // Seeding zeroes the count; the loop's draws bring it back to at.draws.
    randomSeed(at.seed);
    for (uint64_t i = 0; i < at.draws; ++i)
        randomDraw();
}

} // namespace Trickbox
