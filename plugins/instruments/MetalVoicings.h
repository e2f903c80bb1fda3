#pragma once

#include "plugins/instruments/DrumHit.h"

namespace quillmoor::instruments::metal
{
/** The ten metal pieces, by index. */
enum Piece
{
    closedHihat = 0,
    pedalHihat,
    openHihat,
    crash,
    crash2,
    ride,
    ride2,
    rideBell,
    china,
    splash,
    numPieces
};

/** The output level of each piece. */
inline constexpr double kPieceLevel[numPieces] = { 3.455, 3.564, 3.493, 2.455, 2.172, 1.258, 1.234, 0.493, 2.189, 1.952 };

/** The metal piece a note plays, or -1. */
int pieceOfNote (int note) noexcept;

/** Starts a hit of a metal piece at velocity 0..1: its oscillators, sources, partials and
    layers as the hi-hat and cymbal parameters of the block set them, and its length. */
void startHit (DrumHit&, int piece, float velocity, const DrumBlock&, double sampleRate) noexcept;
} // namespace quillmoor::instruments::metal
