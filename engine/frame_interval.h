// The frame period: half the refresh period of the display under the cursor.
#pragma once

#include "platform/desktop.h"

namespace quorvel {

inline constexpr double kFallbackFrameIntervalMs = 1000.0 / 120.0;  // 8.333333333333334
inline constexpr unsigned kMinRefreshHz = 24;
inline constexpr unsigned kMaxRefreshHz = 480;
inline constexpr double kMinFrameIntervalMs = 2.0;
inline constexpr double kMaxFrameIntervalMs = 20.0;

// One derivation of the frame interval, with the monitor it answers for.
struct IntervalReading {
  double frameInterval;  // ms: 2 to 20, or the fallback
  desk::RECT monitor;    // that monitor's rectangle in screen coordinates, when `onMonitor`
  bool onMonitor;        // false: no monitor was read (the cursor or the monitor info failed)
};

// Half the refresh period of the display that shows `point`, held within 2 to 20 ms; the
// fallback 8.333333333333334 ms (a 60 Hz display's value) when the monitor or its mode cannot be
// read, or the rate lies outside 24..480 Hz. MonitorFromPoint, GetMonitorInfoW and
// EnumDisplaySettingsW, in that order. A monitor whose mode gives the fallback still counts as
// read: the fallback is that monitor's answer.
IntervalReading ReadFrameInterval(desk::POINT point);

// The same for the display under the cursor: GetCursorPos first, and the fallback without a
// monitor when it fails.
IntervalReading ReadFrameIntervalAtCursor();

// ReadFrameIntervalAtCursor's interval alone. Never fails.
double QueryFrameInterval();

// True when the reading came from a monitor whose rectangle holds `point`: the derivation at
// that point would ask the same monitor.
bool ReadingHolds(const IntervalReading& reading, desk::POINT point);

}  // namespace quorvel
