// The frame period: half the refresh period of the display under the cursor.
#pragma once

namespace quorvel {

inline constexpr double kFallbackFrameIntervalMs = 1000.0 / 120.0;  // 8.333333333333334
inline constexpr unsigned kMinRefreshHz = 24;
inline constexpr unsigned kMaxRefreshHz = 480;
inline constexpr double kMinFrameIntervalMs = 2.0;
inline constexpr double kMaxFrameIntervalMs = 20.0;

// Half the refresh period of the display that shows the cursor, held within 2 to 20 ms; the
// fallback 8.333333333333334 ms (a 60 Hz display's value) when the cursor, the monitor or its
// mode cannot be read, or the rate lies outside 24..480 Hz. Never fails.
double QueryFrameInterval();

}  // namespace quorvel
