#include "engine/frame_interval.h"

#include "platform/desktop.h"

#include <cstring>

namespace quorvel {

double QueryFrameInterval() {
  desk::POINT cursor{};
  if (desk::GetCursorPos(&cursor) == 0) return kFallbackFrameIntervalMs;
  const desk::HMONITOR monitor = desk::MonitorFromPoint(cursor, desk::MONITOR_DEFAULTTOPRIMARY);

  desk::MONITORINFOEXW info;
  std::memset(&info, 0, sizeof info);
  info.cbSize = sizeof info;
  if (desk::GetMonitorInfoW(monitor, &info) == 0) return kFallbackFrameIntervalMs;

  desk::DEVMODEW mode;
  std::memset(&mode, 0, sizeof mode);
  mode.dmSize = sizeof mode;
  if (desk::EnumDisplaySettingsW(info.szDevice, desk::ENUM_CURRENT_SETTINGS, &mode) == 0)
    return kFallbackFrameIntervalMs;

  const desk::DWORD hz = mode.dmDisplayFrequency;
  if (hz < kMinRefreshHz || hz > kMaxRefreshHz) return kFallbackFrameIntervalMs;
  const double x = 1000.0 / (2.0 * hz);
  const double capped = x < kMaxFrameIntervalMs ? x : kMaxFrameIntervalMs;
  return capped > kMinFrameIntervalMs ? capped : kMinFrameIntervalMs;
}

}  // namespace quorvel
