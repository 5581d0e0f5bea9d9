#include "engine/engine_state.h"

namespace quorvel {

EngineState gEngine;

}  // namespace quorvel
