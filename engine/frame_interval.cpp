/*
 * Works out how long a frame should last from the refresh rate of the monitor under a point, and
 * pairs it with that monitor's rectangle. The rectangle lets a reading be tested against later
 * points without asking the system again.
 */
#include "engine/frame_interval.h"

#include "platform/desktop.h"

#include <cstring>

namespace quorvel {
namespace {

IntervalReading Fallback() {
  return IntervalReading{kFallbackFrameIntervalMs, desk::RECT{0, 0, 0, 0}, false};
}

double IntervalOfRate(desk::DWORD hz) {
  if (hz < kMinRefreshHz || hz > kMaxRefreshHz) return kFallbackFrameIntervalMs;
  // Half a refresh period, so two frames fit in each refresh: 60 Hz gives 1000 / 120, about 8.33
  // ms, before the limits below.
  const double x = 1000.0 / (2.0 * hz);
  const double capped = x < kMaxFrameIntervalMs ? x : kMaxFrameIntervalMs;
  return capped > kMinFrameIntervalMs ? capped : kMinFrameIntervalMs;
}

}  // namespace

IntervalReading ReadFrameInterval(desk::POINT point) {
  const desk::HMONITOR monitor = desk::MonitorFromPoint(point, desk::MONITOR_DEFAULTTOPRIMARY);

  desk::MONITORINFOEXW info;
  std::memset(&info, 0, sizeof info);
  // The EX size is what makes the call fill in szDevice, needed below.
  info.cbSize = sizeof info;
  if (desk::GetMonitorInfoW(monitor, &info) == 0) return Fallback();
  IntervalReading reading{kFallbackFrameIntervalMs, info.rcMonitor, true};

  desk::DEVMODEW mode;
  std::memset(&mode, 0, sizeof mode);
  mode.dmSize = sizeof mode;
  // On failure the rectangle is still good, so the reading holds with the fallback interval.
  if (desk::EnumDisplaySettingsW(info.szDevice, desk::ENUM_CURRENT_SETTINGS, &mode) == 0)
    return reading;
  reading.frameInterval = IntervalOfRate(mode.dmDisplayFrequency);
  return reading;
}

IntervalReading ReadFrameIntervalAtCursor() {
  desk::POINT cursor{};
  if (desk::GetCursorPos(&cursor) == 0) return Fallback();
  return ReadFrameInterval(cursor);
}

double QueryFrameInterval() {
  return ReadFrameIntervalAtCursor().frameInterval;
}

bool ReadingHolds(const IntervalReading& reading, desk::POINT point) {
  const desk::RECT& r = reading.monitor;
  // Right and bottom are exclusive: with edges 0 and 1920, x = 1919 holds and 1920 does not.
  return reading.onMonitor && point.x >= r.left && point.x < r.right && point.y >= r.top &&
         point.y < r.bottom;
}

}  // namespace quorvel
