#pragma once
// The test device's random sequence (the C library's, which programs seed through the device):
// every draw and seed goes through here, so that a checkpoint can hold the sequence as its seed and
// the draws since, and a restore can take the sequence back to the same point.

#include <cstdint>

namespace Trickbox {

uint32_t randomDraw();
void randomSeed(uint32_t seed);

struct RandomPosition {
    uint32_t seed = 1; // the C library's sequence before any seed
    uint64_t draws = 0;
};
RandomPosition randomPosition();
// Seeds with position.seed and draws position.draws times.
void setRandomPosition(const RandomPosition& position);

} // namespace Trickbox
