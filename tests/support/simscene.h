// The layout the end-to-end tests of the clients start every case from.
#pragma once

#include "sim/world.h"

namespace zt::test {

// Locomotive 3 runs reverse at step 17 of 28 with F0, F5 and F13 on; F2 is
// momentary; nothing else holds it. The track has power and no emergency stop.
inline void resetScene(sim::World &world)
{
    sim::Locomotive &three = world.locomotive(3);
    three.speedSteps = 28;
    three.speedByte = sim::speedCode(28, 17);
    three.functions = {0x10, 0x01, 0x01, 0x00};
    three.momentary = {0x02, 0x00, 0x00, 0x00};
    three.inUseElsewhere = false;
    world.powerOff = false;
    world.emergencyStop = false;
}

} // namespace zt::test
