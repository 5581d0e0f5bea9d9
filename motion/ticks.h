// Performance-counter ticks: signed 64-bit readings in which 0 means "never".
#pragma once

#include <cstdint>

namespace quorvel {

// later - earlier as a signed 64-bit count. Wraps instead of overflowing, so a corrupt or
// extreme reading yields a meaningless but defined difference.
constexpr std::int64_t TickDifference(std::int64_t later, std::int64_t earlier) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(later) -
                                   static_cast<std::uint64_t>(earlier));
}

// tick + span, wrapping like TickDifference.
constexpr std::int64_t TickAdd(std::int64_t tick, std::int64_t span) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(tick) +
                                   static_cast<std::uint64_t>(span));
}

}  // namespace quorvel
