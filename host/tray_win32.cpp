#include "host/tray_win32.h"

#include <shellapi.h>

#include "host/icons/icon_ids.h"

#include <algorithm>
#include <cwchar>
#include <string>

namespace quorvel::host {

namespace {

enum : UINT {
  kMenuSettings = 1,
  kMenuTogglePause,
  kMenuDontSmooth,
  kMenuStartWithWindows,
  kMenuEditFile,
  kMenuAbout,
  kMenuExit,
};

NOTIFYICONDATAW BaseData(const Tray& tray) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof(data);
  data.hWnd = tray.window;
  data.uID = kTrayIconId;
  return data;
}

void CopyText(wchar_t* target, std::size_t capacity, std::wstring_view text) {
  const std::size_t length = std::min(text.size(), capacity - 1);
  std::wmemcpy(target, text.data(), length);
  target[length] = L'\0';
}

void SetTip(NOTIFYICONDATAW& data, const Tray& tray, bool paused) {
  data.uFlags |= NIF_TIP | NIF_SHOWTIP;
  CopyText(data.szTip, std::size(data.szTip), TrayTip(tray, paused));
}

// The running or the paused icon at the notification area's size for the DPI of the monitor
// the host window lies on (the primary one), picked from the sizes in the resource; the caller
// destroys it once the shell has taken its copy. Null when it cannot be loaded.
HICON LoadHostIcon(const Tray& tray, bool paused) {
  const UINT dpi = tray.window != nullptr ? GetDpiForWindow(tray.window) : 0;
  const int size = GetSystemMetricsForDpi(SM_CXSMICON, dpi != 0 ? dpi : GetDpiForSystem());
  return static_cast<HICON>(
      LoadImageW(GetModuleHandleW(nullptr),
                 MAKEINTRESOURCEW(paused ? QUORVEL_ICON_PAUSED : QUORVEL_ICON_RUNNING), IMAGE_ICON,
                 size, size, LR_DEFAULTCOLOR));
}

// Sets the icon for the state into data; what to destroy after the shell call, or null.
HICON SetIcon(NOTIFYICONDATAW& data, const Tray& tray, bool paused) {
  HICON icon = LoadHostIcon(tray, paused);
  data.uFlags |= NIF_ICON;
  // The system's application icon is shared: never destroyed.
  data.hIcon = icon != nullptr ? icon : LoadIconW(nullptr, IDI_APPLICATION);
  return icon;
}

}  // namespace

std::wstring TrayTip(const Tray& tray, bool paused) {
  std::wstring tip = L"Quorvel: smooth scrolling";
  if (paused) {
    tip = L"Quorvel: paused";
  } else if (tray.passingBecause != nullptr) {
    tip = std::wstring(L"Quorvel: the wheel passes through (") + tray.passingBecause + L")";
  } else if (tray.wheelTakenAhead) {
    tip = L"Quorvel: another program takes wheel input first";
  }
  if (!tray.refused.empty()) tip += L"\n" + tray.refused;
  return tip;
}

bool AddTray(Tray& tray, HWND window, bool paused) {
  tray.window = window;
  NOTIFYICONDATAW data = BaseData(tray);
  data.uFlags = NIF_MESSAGE | NIF_ICON;
  data.uCallbackMessage = kTrayCallbackMessage;
  const HICON icon = SetIcon(data, tray, paused);
  SetTip(data, tray, paused);
  Shell_NotifyIconW(NIM_DELETE, &data);  // after an Explorer restart the old one is gone anyway
  tray.added = Shell_NotifyIconW(NIM_ADD, &data) != 0;
  if (icon != nullptr) DestroyIcon(icon);
  if (tray.added) {
    data.uVersion = NOTIFYICON_VERSION_4;
    Shell_NotifyIconW(NIM_SETVERSION, &data);
  }
  return tray.added;
}

void UpdateTray(Tray& tray, bool paused) {
  if (!tray.added) return;
  NOTIFYICONDATAW data = BaseData(tray);
  const HICON icon = SetIcon(data, tray, paused);
  SetTip(data, tray, paused);
  // An icon that the notification area has lost (Explorer restarted and its TaskbarCreated has
  // not come yet, or something removed the icon) is added again whole.
  const bool modified = Shell_NotifyIconW(NIM_MODIFY, &data) != 0;
  if (icon != nullptr) DestroyIcon(icon);
  if (!modified) AddTray(tray, tray.window, paused);
}

void RemoveTray(Tray& tray) {
  if (!tray.added) return;
  NOTIFYICONDATAW data = BaseData(tray);
  Shell_NotifyIconW(NIM_DELETE, &data);
  tray.added = false;
}

bool ShowTrayBalloon(void* context, std::wstring_view text, ReportKind kind) {
  Tray& tray = *static_cast<Tray*>(context);
  if (!tray.added) return false;
  NOTIFYICONDATAW data = BaseData(tray);
  data.uFlags = NIF_INFO;
  CopyText(data.szInfo, std::size(data.szInfo), text);
  CopyText(data.szInfoTitle, std::size(data.szInfoTitle), L"quorvel-host");
  data.dwInfoFlags = kind == ReportKind::kError ? NIIF_ERROR : NIIF_INFO;
  if (Shell_NotifyIconW(NIM_MODIFY, &data) == 0) return false;
  ++tray.balloons;
  return true;
}

TrayChoice ShowTrayMenu(Tray& tray, const TrayMenuState& state) {
  const HMENU menu = CreatePopupMenu();
  if (menu == nullptr) return TrayChoice::kNothing;
  AppendMenuW(menu, MF_STRING, kMenuSettings, L"&Settings...");
  AppendMenuW(menu, MF_STRING, kMenuTogglePause, state.paused ? L"&Resume" : L"&Pause");
  if (!state.lastProgram.empty()) {
    const std::wstring text = L"&Don't smooth " + state.lastProgram;
    AppendMenuW(menu, MF_STRING, kMenuDontSmooth, text.c_str());
  }
  const UINT check = state.startsWithWindows ? MF_CHECKED : MF_UNCHECKED;
  AppendMenuW(menu, MF_STRING | check, kMenuStartWithWindows, L"Start with &Windows");
  AppendMenuW(menu, MF_STRING, kMenuEditFile, L"&Edit the settings file");
  AppendMenuW(menu, MF_STRING, kMenuAbout, L"A&bout Quorvel");
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(menu, MF_STRING, kMenuExit, L"E&xit");
  SetMenuDefaultItem(menu, kMenuSettings, FALSE);
  POINT cursor{};
  GetCursorPos(&cursor);
  // The menu closes when the user clicks elsewhere only if its owner is in the foreground.
  SetForegroundWindow(tray.window);
  const auto chosen =
      static_cast<UINT>(TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON,
                                       cursor.x, cursor.y, 0, tray.window, nullptr));
  PostMessageW(tray.window, WM_NULL, 0, 0);
  DestroyMenu(menu);
  switch (chosen) {
    case kMenuSettings:
      return TrayChoice::kSettings;
    case kMenuTogglePause:
      return TrayChoice::kTogglePause;
    case kMenuDontSmooth:
      return TrayChoice::kDontSmooth;
    case kMenuStartWithWindows:
      return TrayChoice::kToggleStartWithWindows;
    case kMenuEditFile:
      return TrayChoice::kEditFile;
    case kMenuAbout:
      return TrayChoice::kAbout;
    case kMenuExit:
      return TrayChoice::kExit;
    default:
      return TrayChoice::kNothing;
  }
}

}  // namespace quorvel::host
