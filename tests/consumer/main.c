/* Drives the six functions through the public header, from C. */
#include <quorvel/quorvel.h>

#include <stdio.h>

int main(void) {
  /* A distinct exit code tells a changed marker value apart from other failures. */
  if (QUORVEL_INJECTED_INPUT_MARKER != 0xBEEF1234u) return 2;
  SetScrollPhysics(QUORVEL_DISTANCE_SCALE_DEFAULT, QUORVEL_SMOOTHING_MS_DEFAULT,
                   QUORVEL_ACCELERATION_GAIN_DEFAULT, QUORVEL_MOMENTUM_GAIN_DEFAULT);
  StartSmoothScroll();
  PushScrollEvent(120, (void*)0, 10, 20, 0);
  {
    /* The first member carries the struct's own size; the remaining values are positional and
       follow the header's member order. */
    QuorvelMotion motion = {sizeof(QuorvelMotion), QUORVEL_MOTION_WHOLE_NOTCHES, 3.0, 100.0, 0.5,
                            2.0};
    PushScrollEventEx(120, (void*)0, 10, 20, 0, &motion);
    /* A null motion pointer is passed here. */
    PushScrollEventEx(-120, (void*)0, 10, 20, 1, (const QuorvelMotion*)0);
  }
  ClearScrollVelocity();
  StopSmoothScroll();
  /* The second call stops what is already stopped. */
  StopSmoothScroll();
  puts("quorvel consumer: ok");
  return 0;
}
