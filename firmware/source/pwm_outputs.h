// The PWM outputs of the board: their Timer2 time base, which main brings up.
#pragma once

// Timer2 as the 256-clock PWM time base; OC3 (input bias, RB14) at duty 128
// and OC4 (trigger threshold, RA2) at duty 10.
void T2Init();
