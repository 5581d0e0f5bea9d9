// The one extra export of a traced build: the engine's own timings (platform/trace.h).
#include "platform/trace.h"

extern "C" int QuorvelTakeTrace(int kind, void* out, int capacity) {
  return quorvel::trace::Take(kind, out, capacity);
}
