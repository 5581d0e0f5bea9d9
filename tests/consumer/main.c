/* Drives the five functions through the public header, from C. */
#include <quorvel/quorvel.h>

#include <stdio.h>

int main(void) {
  if (QUORVEL_INJECTED_INPUT_MARKER != 0xBEEF1234u) return 2;
  SetScrollPhysics(QUORVEL_DISTANCE_SCALE_DEFAULT, QUORVEL_SMOOTHING_MS_DEFAULT,
                   QUORVEL_ACCELERATION_GAIN_DEFAULT, QUORVEL_MOMENTUM_GAIN_DEFAULT);
  StartSmoothScroll();
  PushScrollEvent(120, (void*)0, 10, 20, 0);
  ClearScrollVelocity();
  StopSmoothScroll();
  StopSmoothScroll();
  puts("quorvel consumer: ok");
  return 0;
}
