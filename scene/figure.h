// The block figures: the unit block, the body parts, the two figure
// variants, and the limb swing that every figure call advances.
#pragma once

#include "state.h"

// One swing update of a limb: step the angle by SWING_STEP in the direction
// of up (stored in single precision), then turn at the limits: an angle at
// or above the upper limit turns down, one at or below the lower limit up.
void swingLimb(float& angle, bool& up);

// The unit block between (0, 0, 0) and (-1, -1, -1), shifted by (x, y, z).
void drawBlock(float x, float y, float z);

// Body parts; (x, y, z) is an offset inside the part's own placement.
void drawTorso(float x, float y, float z);
void drawLeg(float x, float y, float z);
void drawArmA(float x, float y, float z);
void drawArmB(float x, float y, float z);
void drawHeadA(float x, float y, float z);
void drawHeadB(float x, float y, float z);

// A whole figure at (x, y, z): advances the shared swing angles by one step
// each (with the variant's own direction flags), draws the figure, and
// requests the next redisplay.
void drawFigureA(float x, float y, float z);
void drawFigureB(float x, float y, float z);
