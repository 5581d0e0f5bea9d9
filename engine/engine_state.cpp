#include "engine/engine_state.h"

#include <new>

namespace quorvel {
namespace {

// Built in static storage when the library loads and never destroyed: its thread handle and
// locks stay valid until the process itself is gone.
alignas(EngineState) unsigned char gStorage[sizeof(EngineState)];

}  // namespace

EngineState& gEngine = *::new (static_cast<void*>(gStorage)) EngineState();

}  // namespace quorvel
