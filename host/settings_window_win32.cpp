/*
 * Shows one top-level window for editing the wheel settings, with a live plot of the motion they
 * produce, and hands the edited result to callbacks supplied by the caller. A single state object,
 * reached through a global pointer, lives from opening until the window is destroyed. Physics
 * values and per-program entries are edited in that state and then pushed out to the controls and
 * the preview, while the switches and the two exclusion lists live in their controls and are read
 * back on Apply. Applying joins both halves into one settings value and adopts it as the new
 * starting point once the write has succeeded.
 */
#include "host/settings_window_win32.h"

#include "host/facts_win32.h"
#include "host/preview.h"
#include "host/strings_win32.h"
#include "settings/program_name.h"

#include <commctrl.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace quorvel::host {

namespace {

// --- Controls --------------------------------------------------------------------------------

enum ControlId : int {
  // A control that exists once per physics value or per switch gets its block's first ID plus the
  // array index. Smoothing has index 1, so its slider is 111, its value text 121 and its label
  // 131. These blocks lie ten apart, which limits a family to ten members, and all IDs start well
  // above IDOK and IDCANCEL.
  kPresetBox = 100,
  kSliderFirst = 110,  // one per physics value, in the order of kPhysicsNames
  kValueFirst = 120,
  kLabelFirst = 130,
  kPreviewArea = 140,
  kSwitchFirst = 150,  // the pass-through switches, in the order of kSwitches
  kPresetLabel = 160,
  kSwitchesLabel,
  kProgramsLabel,
  kProgramsList,
  kProgramEdit,
  kProgramAdd,
  kProgramRemove,
  kProgramUnderCursor,
  kClassesLabel,
  kClassesList,
  kClassEdit,
  kClassAdd,
  kClassRemove,
  kStatusLine,
  kApply,
  // The programs with settings of their own ([[program]]) and the selected one's controls.
  kOwnLabel,
  kOwnList,
  kOwnEdit,
  kOwnAdd,
  kOwnRemove,
  kOwnUnderCursor,
  kOwnSelectedLabel,
  kOwnEnabled,
  kOwnOutputLabel,
  kOwnOutput,
  kDirectionLabel,
  kReverseFirst = 190,    // the direction switches, in the order of kReverses
  kOwnValueFirst = 200,   // "own value" switches, in the order of kPhysicsNames
  kOwnSliderFirst = 210,  // their sliders
  kOwnTextFirst = 220,    // their values
};

// The IDs without a number count up from 160, which makes kDirectionLabel 185 and leaves 186 to
// 189 free. A fifth new single ID placed before it would reach 190 and fail to compile here
// instead of silently sharing a number with the first direction switch.
static_assert(kDirectionLabel < kReverseFirst, "every control has an ID of its own");

constexpr UINT_PTR kCountdownTimer = 1;
constexpr int kCountdownSeconds = 3;
constexpr wchar_t kPreviewClass[] = L"QuorvelSettingsPreview";

// The slider's step for each value: its position p stands for lower + p x step.
constexpr std::array<double, kPhysicsValueCount> kSliderStep = {0.05, 1.0, 0.05, 0.05};

// A check box's text and the member of Settings it stands for. The pointer to member lets one loop
// fill all the boxes and another read them back with settings.*field.
struct Switch {
  const wchar_t* text;
  bool Settings::*field;
};
// The loops over this array create, fill and read back a new row without further code, but Layout
// has no room to spare: rows start at 292 and lie 22 units apart, so the fifth ends at 400 and a
// sixth would run into the label at 412.
const std::array<Switch, 5> kSwitches = {{
    {L"Ctrl+wheel (zooming stays one step per notch)", &Settings::ctrlWheel},
    {L"High-resolution wheels and touchpads", &Settings::highResolution},
    {L"Full-screen games and presentations", &Settings::fullscreen},
    {L"Every window in a remote desktop session", &Settings::remoteSession},
    {L"Every window while Windows' animations are off", &Settings::reducedMotion},
}};

// Works as kSwitches does, with an ID block of its own that must stay below kOwnValueFirst.
const std::array<Switch, 2> kReverses = {{
    {L"Turn the wheel round (down scrolls up)", &Settings::reverseVertical},
    {L"Turn the horizontal wheel round", &Settings::reverseHorizontal},
}};

// Allocated by OpenSettingsWindow and deleted while WM_DESTROY is handled. DestroyWindow sends
// that message before it returns, so a function holding a reference to this state must not touch
// it after such a call.
struct WindowState {
  HWND window = nullptr;
  // The caller's callbacks and the context pointer handed back to them; the code here checks each
  // callback for null before calling it.
  SettingsWindowLinks links;
  Settings settings;  // what the window started from; the controls hold the changes
  std::wstring fileName;
  UINT dpi = 96;
  HFONT font = nullptr;
  PhysicsSet current{};                     // the values the sliders show
  // Set from the first step of a drag to its end, so that BeginChange keeps the curves from before
  // the whole drag and not those of the previous step.
  bool changing = false;                    // a slider is being moved
  std::array<PreviewCurve, 2> curves;       // one notch, fast spin: for what the preview shows
  std::array<PreviewCurve, 2> faintCurves;  // for the values before the last change
  // While this is false, faintCurves may still hold curves of an earlier selection and must be
  // left out of both the drawing and the scaling.
  bool haveFaint = false;
  int countdown = 0;  // seconds until the program under the cursor is taken; 0: none
  int countdownList = kProgramsList;  // the list it goes to: kProgramsList or kOwnList
  // The [[program]] entries as edited, in the order of their list, and the selected one (-1:
  // none). The preview shows the selected program's motion while `previewProgram` is set (a
  // program was selected or changed last), else the values above.
  std::vector<ProgramSettings> programs;
  // The same number indexes `programs` and the lines of kOwnList. The list box is created without
  // LBS_SORT, so added lines go to the end just as push_back does; sorting it would make edits hit
  // the wrong program.
  int selected = -1;
  bool previewProgram = false;
};

// Null while no window is open. Nothing locks it, so the functions that use it belong on the
// thread that runs the window's messages.
WindowState* gWindow = nullptr;

// Turns a length in 96-DPI units into pixels, rounded to the nearest: 18 units are 18 pixels at 96
// DPI and 27 at 144.
int Scaled(const WindowState& state, int units) {
  return MulDiv(units, static_cast<int>(state.dpi), 96);
}

// GetDlgItem looks among the direct children of any window, not just of a dialog, so it works for
// this plain window too.
HWND Item(const WindowState& state, int id) {
  return GetDlgItem(state.window, id);
}

std::wstring Text(HWND control) {
  const int length = GetWindowTextLengthW(control);
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  // The extra character makes room for the terminator that GetWindowTextW writes. It returns the
  // number of characters copied without it, so the resize drops the terminator, and a failed or
  // empty read gives an empty string.
  text.resize(static_cast<std::size_t>(GetWindowTextW(control, text.data(), length + 1)));
  return text;
}

// A value as the window shows it: what a person would type.
std::wstring ValueText(std::size_t index, double value) {
  wchar_t text[32];
  if (index == static_cast<std::size_t>(PhysicsValue::kSmoothing)) {
    std::swprintf(text, 32, L"%g ms", value);
  } else {
    // %g drops trailing zeros and keeps six significant digits: 1.0 shows as "1" and 0.35 as
    // "0.35".
    std::swprintf(text, 32, L"%g", value);
  }
  return text;
}

std::wstring LabelText(std::size_t index) {
  const PhysicsName& name = kPhysicsNames[index];
  wchar_t limits[64];
  std::swprintf(limits, 64, L" (%g to %g)", name.limits.lower, name.limits.upper);
  std::wstring text = Widen(name.label);
  // Smoothing is labelled in ms by hand, matching the suffix ValueText gives its value; the other
  // values take the unit from the table.
  if (index != static_cast<std::size_t>(PhysicsValue::kSmoothing)) {
    text += L", " + Widen(name.unit);
  } else {
    text += L", in ms";
  }
  return text + limits;
}

// The whole-numbered slider position nearest to a value, the reverse of SliderValue. A value
// between two steps moves the thumb to the nearest one while its text still shows the value
// itself.
int SliderPosition(std::size_t index, double value) {
  const PhysicsLimits& limits = kPhysicsNames[index].limits;
  // Rounding is needed because the division can fall just short of a whole number: an offset of
  // 0.15 at a step of 0.05 gives 2.9999999999999996, which a plain cast would turn into 2 instead
  // of 3.
  return static_cast<int>(std::lround((value - limits.lower) / kSliderStep[index]));
}

double SliderValue(std::size_t index, int position) {
  const PhysicsLimits& limits = kPhysicsNames[index].limits;
  // Rounded to the step's own digits: 1 is 1, not 1.0000000000000002.
  const double value = std::round((limits.lower + position * kSliderStep[index]) * 1e6) / 1e6;
  // The top position may stand for slightly more than the upper limit when the range is no whole
  // number of steps, so the result is brought back into the limits.
  return ClampPhysicsValue(value, limits);
}

// Index 0 is the single notch and index 1 the fast spin. PaintPreview uses the same order for its
// two columns and their headings.
void ComputeCurves(const PhysicsSet& physics, bool wholeNotches,
                   std::array<PreviewCurve, 2>& curves) {
  curves[0] = ComputePreview(PreviewGesture::kOneNotch, physics, wholeNotches);
  curves[1] = ComputePreview(PreviewGesture::kFastSpin, physics, wholeNotches);
}

// Returns a pointer into `programs`, or null when none is selected. Adding or erasing an entry
// invalidates it, so callers fetch it anew and do not keep it across such a change.
const ProgramSettings* SelectedProgram(const WindowState& state) {
  return state.selected >= 0 && static_cast<std::size_t>(state.selected) < state.programs.size()
             ? &state.programs[static_cast<std::size_t>(state.selected)]
             : nullptr;
}

// A program's values: its own, and the values above where it sets none.
PhysicsSet ProgramValues(const WindowState& state, const ProgramSettings& program) {
  PhysicsSet values = state.current;
  for (std::size_t i = 0; i < kPhysicsValueCount; ++i) {
    // An entry that leaves smoothing empty while the value above is 120 gets 120 here, and follows
    // when the slider above moves. An own value stays put even if it happens to equal the one
    // above.
    values[i] = (program.*kProgramPhysicsFields[i]).value_or(state.current[i]);
  }
  return values;
}

// The program the preview shows, or null for the values above.
const ProgramSettings* PreviewedProgram(const WindowState& state) {
  return state.previewProgram ? SelectedProgram(state) : nullptr;
}

// The curves of what the preview shows now.
void ComputePreviewed(WindowState& state) {
  const ProgramSettings* program = PreviewedProgram(state);
  if (program == nullptr) {
    // The values above are previewed as smooth output, since whole notches can be chosen just for
    // a program of its own.
    ComputeCurves(state.current, false, state.curves);
  } else {
    ComputeCurves(ProgramValues(state, *program), program->output == ProgramOutput::kNotches,
                  state.curves);
  }
}

// A change of what the preview shows begins: the curves before it are kept to be drawn faintly.
void BeginChange(WindowState& state) {
  // In a drag from 1 through 1.05 to 1.2 the first step stores the curves for 1 and the later ones
  // return here, so the faint curve still shows the motion for 1 at the end. Callers must run this
  // before they change a value and recompute the curves.
  if (state.changing) return;
  state.faintCurves = state.curves;
  state.haveFaint = true;
  state.changing = true;
}

void ShowPresetOf(const WindowState& state) {
  // The box holds the presets in table order with the "no preset" entry last, so the number of
  // presets is that entry's index.
  int selected = static_cast<int>(kPhysicsPresets.size());  // "Custom"
  for (std::size_t i = 0; i < kPhysicsPresets.size(); ++i) {
    // The comparison is exact. It relies on SliderValue rounding its result, so that values
    // reached by dragging can equal the decimal constants of a preset.
    if (kPhysicsPresets[i].values == state.current) selected = static_cast<int>(i);
  }
  SendMessageW(Item(state, kPresetBox), CB_SETCURSEL, static_cast<WPARAM>(selected), 0);
}

void ShowValues(WindowState& state) {
  for (std::size_t i = 0; i < kPhysicsValueCount; ++i) {
    // TBM_SETPOS sends no WM_HSCROLL, so writing the positions does not come back through
    // OnSlider, even in the middle of a drag.
    SendMessageW(Item(state, kSliderFirst + static_cast<int>(i)), TBM_SETPOS, TRUE,
                 SliderPosition(i, state.current[i]));
    SetWindowTextW(Item(state, kValueFirst + static_cast<int>(i)),
                   ValueText(i, state.current[i]).c_str());
  }
  ShowPresetOf(state);
}

void SetStatus(const WindowState& state, const std::wstring& text) {
  SetWindowTextW(Item(state, kStatusLine), text.c_str());
}

// Declared early because ChangePhysics has to refresh the program's controls, which are handled
// further down.
void ShowSelectedProgram(WindowState& state);

// A change of the physics values above: the preview shows them, the values before it drawn
// faintly beside the new ones.
void ChangePhysics(WindowState& state, const PhysicsSet& values, bool ended) {
  // The preview was showing a program, so its curves are no fair "before" for the values above.
  // The curves of the still unchanged values are computed first, and BeginChange then stores those
  // as the faint ones.
  if (state.previewProgram) {
    state.previewProgram = false;
    state.changing = false;
    state.haveFaint = false;
    ComputePreviewed(state);
  }
  BeginChange(state);
  state.current = values;
  ComputePreviewed(state);
  if (ended) state.changing = false;
  ShowValues(state);
  ShowSelectedProgram(state);  // its values "as above" follow
  InvalidateRect(Item(state, kPreviewArea), nullptr, FALSE);
}

// --- The preview -----------------------------------------------------------------------------

struct Plot {
  RECT box;
  double maxMs;
  double maxValue;
};

// Maps a time and a value into the frame. With a box 100 pixels wide and maxMs at 200, a point at
// 50 ms lies 25 pixels from the left edge. A range of zero puts the point on the axis instead of
// dividing by zero.
POINT At(const Plot& plot, double ms, double value) {
  const double width = plot.box.right - plot.box.left;
  const double height = plot.box.bottom - plot.box.top;
  const double x = plot.maxMs > 0 ? ms / plot.maxMs : 0;
  const double y = plot.maxValue > 0 ? value / plot.maxValue : 0;
  // Pixel rows grow downwards, so the height is subtracted from the bottom edge.
  return {plot.box.left + static_cast<LONG>(std::lround(x * width)),
          plot.box.bottom - static_cast<LONG>(std::lround(y * height))};
}

// The speed at a delivery: its amount over the time since the previous one, at least a frame
// interval. Smooth output delivers every frame (its frame's amount over the interval); whole
// notches, a notch now and then, show the rate at which they come.
double Speed(const PreviewCurve& curve, std::size_t index) {
  const double since =
      index == 0 ? curve.frames[0].ms : curve.frames[index].ms - curve.frames[index - 1].ms;
  // With frames of 8 ms, a whole notch that arrives 40 ms after the previous one counts as 1/40
  // per ms, while two deliveries 2 ms apart are divided by 8 and cause no false spike.
  const double over = std::max(since, curve.frameIntervalMs);
  return over > 0 ? curve.frames[index].amount / over : 0;
}

// Position as steps (each delivery arrives at once), speed as a line.
void DrawCurve(HDC dc, const Plot& plot, const PreviewCurve& curve, bool speed, COLORREF colour,
               int width) {
  if (curve.frames.empty()) return;
  std::vector<POINT> points;
  // Position needs two points per delivery and the origin makes one more; speed uses half of that.
  points.reserve(2 * curve.frames.size() + 1);
  points.push_back(At(plot, 0, 0));
  double position = 0;
  for (std::size_t i = 0; i < curve.frames.size(); ++i) {
    const PreviewFrame& f = curve.frames[i];
    if (speed) {
      points.push_back(At(plot, f.ms, Speed(curve, i)));
    } else {
      // The first point carries the old position along to this time and the second jumps to the
      // new one, which together draw a horizontal stretch and a vertical step.
      points.push_back(At(plot, f.ms, position));
      position = f.position;
      points.push_back(At(plot, f.ms, position));
    }
  }
  const HPEN pen = CreatePen(PS_SOLID, width, colour);
  const HGDIOBJ old = SelectObject(dc, pen);
  Polyline(dc, points.data(), static_cast<int>(points.size()));
  // A pen that is still selected into a device context cannot be deleted, so the old one goes back
  // first.
  SelectObject(dc, old);
  DeleteObject(pen);
}

double Largest(const PreviewCurve& curve, bool speed) {
  double largest = 0;
  for (std::size_t i = 0; i < curve.frames.size(); ++i) {
    largest = std::max(largest, speed ? Speed(curve, i) : curve.frames[i].position);
  }
  return largest;
}

double LastMs(const PreviewCurve& curve) {
  return curve.frames.empty() ? 0 : curve.frames.back().ms;
}

// The first of a caption's forms that fits `width` in the DC's font (the shortest when none
// does).
std::wstring FittingCaption(HDC dc, const std::vector<std::string>& forms, int width) {
  std::wstring caption;
  for (const std::string& form : forms) {
    // The forms are tried in order and the last one tried is kept, so they have to come with the
    // longest first and the shortest last. An empty list gives an empty caption.
    caption = Widen(form);
    SIZE extent{};
    if (GetTextExtentPoint32W(dc, caption.c_str(), static_cast<int>(caption.size()), &extent) !=
            0 &&
        extent.cx <= width) {
      break;
    }
  }
  return caption;
}

// Draws the whole area into a bitmap in memory and copies it to the target in one go, so the steps
// between are never seen on the screen. The scales are worked out on each paint from the curves
// stored in the state; no motion is computed here.
void PaintPreview(HWND area, HDC target, const WindowState& state) {
  RECT client{};
  GetClientRect(area, &client);
  const HDC dc = CreateCompatibleDC(target);
  const HBITMAP bitmap = CreateCompatibleBitmap(target, client.right, client.bottom);
  const HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
  FillRect(dc, &client, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  const HGDIOBJ oldFont = SelectObject(dc, state.font);
  SetBkMode(dc, TRANSPARENT);

  const int margin = Scaled(state, 8);
  const int title = Scaled(state, 18);
  const int cellWidth = (client.right - 3 * margin) / 2;
  // A heading naming what is shown, a header with the gesture, then per row a caption and the
  // plot; the legend below.
  const int top = margin + title;
  // The five title heights are the heading, the gesture header, one caption for each of the two
  // rows and the legend. The three margins lie at the top, between the rows and at the bottom
  // around the legend. What remains is shared by the two rows.
  const int cellHeight = (client.bottom - 3 * margin - 5 * title) / 2;
  const COLORREF nowColour = RGB(0, 84, 190);
  const COLORREF faintColour = RGB(190, 190, 190);
  const wchar_t* const gestures[2] = {L"One notch", L"Fast spin: 12 notches"};
  SetTextColor(dc, RGB(40, 40, 40));
  const ProgramSettings* program = PreviewedProgram(state);
  std::wstring shown = L"Every program without settings of its own";
  if (program != nullptr) {
    shown = Widen(program->name);
    if (!program->enabled) {
      shown += L": its wheel passes through unchanged";
    } else if (program->output == ProgramOutput::kNotches) {
      shown += L", in whole notches";
    }
  }
  RECT heading{margin, margin, client.right - margin, margin + title};
  DrawTextW(dc, shown.c_str(), -1, &heading,
            DT_CENTER | DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS);
  // A program whose wheel passes through unchanged has no motion to plot, so just the heading and
  // the legend are drawn for it.
  for (int column = 0; column < 2 && (program == nullptr || program->enabled); ++column) {
    const PreviewCurve& now = state.curves[static_cast<std::size_t>(column)];
    const PreviewCurve& before = state.faintCurves[static_cast<std::size_t>(column)];
    const int left = margin + column * (cellWidth + margin);
    RECT header{left, top, left + cellWidth, top + title};
    DrawTextW(dc, gestures[column], -1, &header, DT_CENTER | DT_SINGLELINE | DT_VCENTER);
    // Both curves share one time scale, or they could not be compared. If the new one ends at 200
    // ms and the faint one at 300, the axis runs to 316 ms; the added 1 keeps it above zero when
    // there are no frames.
    const double maxMs = std::max(LastMs(now), state.haveFaint ? LastMs(before) : 0.0) * 1.05 + 1.0;
    for (int row = 0; row < 2; ++row) {
      const bool speed = row == 1;
      RECT box{left, top + 2 * title + row * (cellHeight + margin + title), 0, 0};
      box.right = box.left + cellWidth;
      box.bottom = box.top + cellHeight;
      const double maxValue =
          std::max(Largest(now, speed), state.haveFaint ? Largest(before, speed) : 0.0) * 1.1 +
          1e-9;
      const Plot plot{box, maxMs, maxValue};
      FrameRect(dc, &box, static_cast<HBRUSH>(GetStockObject(LTGRAY_BRUSH)));
      // The faint curve goes first so that the present one covers it where the two meet.
      if (state.haveFaint) DrawCurve(dc, plot, before, speed, faintColour, 1);
      DrawCurve(dc, plot, now, speed, nowColour, Scaled(state, 2));
      RECT text{box.left, box.top - title, box.right, box.top};
      DrawTextW(dc, FittingCaption(dc, PreviewCaptions(now, speed), cellWidth).c_str(), -1, &text,
                DT_LEFT | DT_SINGLELINE | DT_VCENTER);
    }
  }
  // The legend: a stroke of each curve's colour before its name.
  const int legendTop = client.bottom - margin / 2 - title;
  const int middle = legendTop + title / 2;
  const int stroke = Scaled(state, 18);
  int x = margin;
  // Draws one stroke with its name and moves x on past both, so the next call continues to the
  // right of it.
  const auto entry = [&](COLORREF colour, int width, const std::wstring& name) {
    const HPEN pen = CreatePen(PS_SOLID, width, colour);
    const HGDIOBJ old = SelectObject(dc, pen);
    MoveToEx(dc, x, middle, nullptr);
    LineTo(dc, x + stroke, middle);
    SelectObject(dc, old);
    DeleteObject(pen);
    x += stroke + Scaled(state, 4);
    SIZE extent{};
    GetTextExtentPoint32W(dc, name.c_str(), static_cast<int>(name.size()), &extent);
    RECT label{x, legendTop, x + extent.cx + 1, legendTop + title};
    DrawTextW(dc, name.c_str(), -1, &label, DT_LEFT | DT_SINGLELINE | DT_VCENTER);
    x += extent.cx + Scaled(state, 16);
  };
  entry(nowColour, Scaled(state, 2), L"these values");
  if (state.haveFaint) entry(faintColour, 1, Widen(kPreviewBeforeLegend));
  // The stock objects that came with the memory DC are put back before the bitmap and the DC are
  // deleted. The font stays alive, as it belongs to the state.
  SelectObject(dc, oldFont);
  BitBlt(target, 0, 0, client.right, client.bottom, dc, 0, 0, SRCCOPY);
  SelectObject(dc, oldBitmap);
  DeleteObject(bitmap);
  DeleteDC(dc);
}

LRESULT CALLBACK PreviewProc(HWND area, UINT message, WPARAM wParam, LPARAM lParam) noexcept {
  if (message == WM_PAINT) {
    PAINTSTRUCT paint;
    const HDC dc = BeginPaint(area, &paint);
    // The preview is a child window and can still get messages after WM_DESTROY of its parent has
    // cleared the state, in which case it paints nothing.
    if (gWindow != nullptr) {
      try {
        PaintPreview(area, dc, *gWindow);
      } catch (...) {
        // Nothing is drawn this time.
      }
    }
    // Reached even when painting threw, because each BeginPaint needs its EndPaint.
    EndPaint(area, &paint);
    return 0;
  }
  // PaintPreview covers the whole client area, so erasing it beforehand would just cause flicker.
  if (message == WM_ERASEBKGND) return 1;
  return DefWindowProcW(area, message, wParam, lParam);
}

// The [[program]] entries, a line each: what they change.
std::wstring EntryText(const ProgramSettings& entry) {
  std::wstring text = Widen(entry.name) + L": ";
  if (!entry.enabled) return text + L"passes through unchanged";
  if (entry.output == ProgramOutput::kNotches) text += L"whole notches, ";
  // The order must be that of kPhysicsNames, since the same index picks the word and the number
  // format. An entry with own distance 1.5 and smoothing 120 lists both, the second with " ms"
  // after it.
  const std::array<const std::optional<double>*, kPhysicsValueCount> values = {
      &entry.distanceScale, &entry.smoothingMs, &entry.accelerationGain, &entry.momentumGain};
  std::wstring changes;
  for (std::size_t i = 0; i < kPhysicsValueCount; ++i) {
    if (!values[i]->has_value()) continue;
    if (!changes.empty()) changes += L", ";
    changes += Widen(kPhysicsNames[i].word) + L" " + ValueText(i, **values[i]);
  }
  return text + (changes.empty() ? L"the values above" : changes);
}

// --- Building and laying out -----------------------------------------------------------------

HWND MakeControl(WindowState& state, const wchar_t* className, const wchar_t* text, DWORD style,
                 int id, DWORD exStyle = 0) {
  const HWND control = CreateWindowExW(
      exStyle, className, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, state.window,
      reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
  if (control != nullptr)
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(state.font), 0);
  return control;
}

HFONT MakeFont(UINT dpi) {
  NONCLIENTMETRICSW metrics{};
  // Windows judges the structure's version by cbSize and refuses the call if it is not set.
  metrics.cbSize = sizeof metrics;
  if (SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, dpi) == 0) {
    SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
    metrics.lfMessageFont.lfHeight =
        MulDiv(metrics.lfMessageFont.lfHeight, static_cast<int>(dpi), 96);
  }
  return CreateFontIndirectW(&metrics.lfMessageFont);
}

// The letters marked with & in the texts written here (P, R, C, W, O, V, U, M, T, D, G, E, N, A)
// are each used once, so Alt+letter leads to one control; a new text needs a letter that is still
// free. The controls stay empty of settings until ShowSettings runs.
void MakeControls(WindowState& state) {
  MakeControl(state, L"STATIC", L"&Preset:", SS_LEFT, kPresetLabel);
  const HWND presets =
      MakeControl(state, WC_COMBOBOXW, L"", CBS_DROPDOWNLIST | WS_TABSTOP | WS_VSCROLL, kPresetBox);
  for (const PhysicsPreset& preset : kPhysicsPresets) {
    SendMessageW(presets, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Widen(preset.name).c_str()));
  }
  // Must be added after the presets: ShowPresetOf selects it by the index that follows theirs.
  SendMessageW(presets, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Widen(kNoPresetName).c_str()));
  for (std::size_t i = 0; i < kPhysicsValueCount; ++i) {
    const int n = static_cast<int>(i);
    MakeControl(state, L"STATIC", LabelText(i).c_str(), SS_LEFT, kLabelFirst + n);
    const HWND slider = MakeControl(state, TRACKBAR_CLASSW, L"",
                                    TBS_HORZ | TBS_NOTICKS | WS_TABSTOP, kSliderFirst + n);
    const PhysicsLimits& limits = kPhysicsNames[i].limits;
    SendMessageW(slider, TBM_SETRANGEMIN, FALSE, 0);
    // The top position is the upper limit expressed in steps; position 0 stands for the lower
    // limit.
    SendMessageW(slider, TBM_SETRANGEMAX, FALSE, SliderPosition(i, limits.upper));
    SendMessageW(slider, TBM_SETLINESIZE, 0, 1);
    SendMessageW(slider, TBM_SETPAGESIZE, 0, 10);
    MakeControl(state, L"STATIC", L"", SS_LEFT, kValueFirst + n);
  }
  MakeControl(state, kPreviewClass, L"", 0, kPreviewArea, WS_EX_CLIENTEDGE);
  MakeControl(state, L"STATIC", L"Let the wheel pass through unchanged for:", SS_LEFT,
              kSwitchesLabel);
  for (std::size_t i = 0; i < kSwitches.size(); ++i) {
    MakeControl(state, L"BUTTON", kSwitches[i].text, BS_AUTOCHECKBOX | WS_TABSTOP,
                kSwitchFirst + static_cast<int>(i));
  }
  MakeControl(state, L"STATIC", L"Direction (Ctrl+wheel keeps its own):", SS_LEFT, kDirectionLabel);
  for (std::size_t i = 0; i < kReverses.size(); ++i) {
    MakeControl(state, L"BUTTON", kReverses[i].text, BS_AUTOCHECKBOX | WS_TABSTOP,
                kReverseFirst + static_cast<int>(i));
  }
  MakeControl(state, L"STATIC", L"P&rograms left alone:", SS_LEFT, kProgramsLabel);
  MakeControl(state, L"LISTBOX", L"", LBS_NOTIFY | WS_VSCROLL | WS_TABSTOP | WS_BORDER,
              kProgramsList);
  MakeControl(state, L"EDIT", L"", ES_AUTOHSCROLL | WS_TABSTOP | WS_BORDER, kProgramEdit);
  MakeControl(state, L"BUTTON", L"Add", BS_PUSHBUTTON | WS_TABSTOP, kProgramAdd);
  MakeControl(state, L"BUTTON", L"Remove", BS_PUSHBUTTON | WS_TABSTOP, kProgramRemove);
  MakeControl(state, L"BUTTON", L"Add the program under the &cursor",
              BS_PUSHBUTTON | BS_MULTILINE | WS_TABSTOP, kProgramUnderCursor);
  MakeControl(state, L"STATIC", L"&Window classes left alone:", SS_LEFT, kClassesLabel);
  MakeControl(state, L"LISTBOX", L"", LBS_NOTIFY | WS_VSCROLL | WS_TABSTOP | WS_BORDER,
              kClassesList);
  MakeControl(state, L"EDIT", L"", ES_AUTOHSCROLL | WS_TABSTOP | WS_BORDER, kClassEdit);
  MakeControl(state, L"BUTTON", L"Add", BS_PUSHBUTTON | WS_TABSTOP, kClassAdd);
  MakeControl(state, L"BUTTON", L"Remove", BS_PUSHBUTTON | WS_TABSTOP, kClassRemove);
  MakeControl(state, L"STATIC", L"Programs with settings of their &own:", SS_LEFT, kOwnLabel);
  MakeControl(state, L"LISTBOX", L"", LBS_NOTIFY | WS_VSCROLL | WS_TABSTOP | WS_BORDER, kOwnList);
  MakeControl(state, L"EDIT", L"", ES_AUTOHSCROLL | WS_TABSTOP | WS_BORDER, kOwnEdit);
  MakeControl(state, L"BUTTON", L"Add", BS_PUSHBUTTON | WS_TABSTOP, kOwnAdd);
  MakeControl(state, L"BUTTON", L"Remo&ve", BS_PUSHBUTTON | WS_TABSTOP, kOwnRemove);
  MakeControl(state, L"BUTTON", L"Add the program under the c&ursor",
              BS_PUSHBUTTON | BS_MULTILINE | WS_TABSTOP, kOwnUnderCursor);
  MakeControl(state, L"STATIC", L"", SS_LEFT | SS_ENDELLIPSIS, kOwnSelectedLabel);
  MakeControl(state, L"BUTTON", L"S&mooth its wheel", BS_AUTOCHECKBOX | WS_TABSTOP, kOwnEnabled);
  MakeControl(state, L"STATIC", L"Ou&tput:", SS_LEFT, kOwnOutputLabel);
  const HWND output =
      MakeControl(state, WC_COMBOBOXW, L"", CBS_DROPDOWNLIST | WS_TABSTOP | WS_VSCROLL, kOwnOutput);
  // The position in this box doubles as the ProgramOutput value in ShowSelectedProgram, and
  // OnCommand takes index 1 for whole notches, so the order of these two lines matters.
  SendMessageW(output, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"Smooth"));
  SendMessageW(output, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"Whole notches"));
  const std::array<const wchar_t*, kPhysicsValueCount> ownValues = {
      L"Own &distance", L"Own smoothin&g", L"Own acc&eleration", L"Own mome&ntum"};
  for (std::size_t i = 0; i < kPhysicsValueCount; ++i) {
    const int n = static_cast<int>(i);
    MakeControl(state, L"BUTTON", ownValues[i], BS_AUTOCHECKBOX | WS_TABSTOP, kOwnValueFirst + n);
    const HWND slider = MakeControl(state, TRACKBAR_CLASSW, L"",
                                    TBS_HORZ | TBS_NOTICKS | WS_TABSTOP, kOwnSliderFirst + n);
    SendMessageW(slider, TBM_SETRANGEMIN, FALSE, 0);
    SendMessageW(slider, TBM_SETRANGEMAX, FALSE, SliderPosition(i, kPhysicsNames[i].limits.upper));
    SendMessageW(slider, TBM_SETLINESIZE, 0, 1);
    SendMessageW(slider, TBM_SETPAGESIZE, 0, 10);
    MakeControl(state, L"STATIC", L"", SS_LEFT, kOwnTextFirst + n);
  }
  MakeControl(state, L"STATIC", L"", SS_LEFT, kStatusLine);  // two lines, wrapped
  MakeControl(state, L"BUTTON", L"OK", BS_DEFPUSHBUTTON | WS_TABSTOP, IDOK);
  MakeControl(state, L"BUTTON", L"Cancel", BS_PUSHBUTTON | WS_TABSTOP, IDCANCEL);
  MakeControl(state, L"BUTTON", L"&Apply", BS_PUSHBUTTON | WS_TABSTOP, kApply);
}

// A list's lines, replaced by `lines`.
void FillList(HWND list, const std::vector<std::wstring>& lines) {
  SendMessageW(list, LB_RESETCONTENT, 0, 0);
  for (const std::wstring& line : lines) {
    SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line.c_str()));
  }
}

std::vector<std::wstring> Widened(const std::vector<std::string>& names) {
  std::vector<std::wstring> lines;
  for (const std::string& name : names) lines.push_back(Widen(name));
  return lines;
}

// Every control shows `state.settings`: the sliders, the switches and the lists.
void ShowSettings(WindowState& state) {
  const Settings& settings = state.settings;
  // The order is that of the PhysicsSet indices, and Collected takes the values apart in the same
  // order; the two have to change together.
  state.current = {settings.distanceScale, settings.smoothingMs, settings.accelerationGain,
                   settings.momentumGain};
  for (std::size_t i = 0; i < kSwitches.size(); ++i) {
    SendMessageW(Item(state, kSwitchFirst + static_cast<int>(i)), BM_SETCHECK,
                 settings.*kSwitches[i].field ? BST_CHECKED : BST_UNCHECKED, 0);
  }
  for (std::size_t i = 0; i < kReverses.size(); ++i) {
    SendMessageW(Item(state, kReverseFirst + static_cast<int>(i)), BM_SETCHECK,
                 settings.*kReverses[i].field ? BST_CHECKED : BST_UNCHECKED, 0);
  }
  FillList(Item(state, kProgramsList), Widened(settings.excludedPrograms));
  FillList(Item(state, kClassesList), Widened(settings.excludedClasses));
  state.programs = settings.programs;
  // The list is about to be refilled, so an old index could point at a different program or past
  // the end.
  state.selected = -1;
  state.previewProgram = false;
  std::vector<std::wstring> entries;
  for (const ProgramSettings& entry : state.programs) entries.push_back(EntryText(entry));
  FillList(Item(state, kOwnList), entries);
  // Needs `current` and the cleared selection from above; run earlier, it would compute curves for
  // the old values.
  ComputePreviewed(state);
  ShowValues(state);
  ShowSelectedProgram(state);
  InvalidateRect(Item(state, kPreviewArea), nullptr, FALSE);
}

// The client area's size, in 96-DPI units.
constexpr int kClientWidth = 740;
// The lowest controls are the status line, which ends at 784, and the buttons, which end at 780.
// Moving a row down in Layout means raising this as well.
constexpr int kClientHeight = 786;

void Place(const WindowState& state, int id, int x, int y, int width, int height) {
  SetWindowPos(Item(state, id), nullptr, Scaled(state, x), Scaled(state, y), Scaled(state, width),
               Scaled(state, height), SWP_NOZORDER | SWP_NOACTIVATE);
}

// Positions are in 96-DPI units and Place scales them, so the same numbers serve at any DPI and
// this can run again after a DPI change. The IDs of a family are walked with the same index as
// their tables.
void Layout(const WindowState& state) {
  Place(state, kPresetLabel, 12, 16, 56, 20);
  // For a drop-down box the height includes the opened list, so 200 is not the height of the
  // closed box. The output box below is placed in the same way.
  Place(state, kPresetBox, 72, 12, 200, 200);
  for (int i = 0; i < static_cast<int>(kPhysicsValueCount); ++i) {
    const int y = 48 + i * 54;
    Place(state, kLabelFirst + i, 12, y, 350, 20);
    Place(state, kSliderFirst + i, 8, y + 20, 290, 28);
    Place(state, kValueFirst + i, 304, y + 24, 64, 20);
  }
  Place(state, kPreviewArea, 380, 12, 348, 320);
  Place(state, kSwitchesLabel, 12, 270, 360, 20);
  for (int i = 0; i < static_cast<int>(kSwitches.size()); ++i) {
    Place(state, kSwitchFirst + i, 20, 292 + i * 22, 350, 20);
  }
  Place(state, kDirectionLabel, 380, 340, 348, 20);
  for (int i = 0; i < static_cast<int>(kReverses.size()); ++i) {
    Place(state, kReverseFirst + i, 388, 362 + i * 22, 340, 20);
  }
  Place(state, kProgramsLabel, 12, 412, 230, 20);
  Place(state, kProgramsList, 12, 432, 230, 96);
  Place(state, kProgramEdit, 12, 532, 160, 24);
  Place(state, kProgramAdd, 176, 532, 66, 24);
  Place(state, kProgramRemove, 248, 432, 120, 26);
  Place(state, kProgramUnderCursor, 248, 464, 120, 60);
  Place(state, kClassesLabel, 380, 412, 230, 20);
  Place(state, kClassesList, 380, 432, 230, 96);
  Place(state, kClassEdit, 380, 532, 160, 24);
  Place(state, kClassAdd, 544, 532, 66, 24);
  Place(state, kClassRemove, 616, 432, 112, 26);
  Place(state, kOwnLabel, 12, 570, 360, 20);
  Place(state, kOwnList, 12, 590, 230, 118);
  Place(state, kOwnEdit, 12, 712, 160, 24);
  Place(state, kOwnAdd, 176, 712, 66, 24);
  Place(state, kOwnRemove, 248, 590, 120, 26);
  Place(state, kOwnUnderCursor, 248, 622, 120, 60);
  Place(state, kOwnSelectedLabel, 380, 570, 348, 20);
  Place(state, kOwnEnabled, 380, 590, 170, 24);
  Place(state, kOwnOutputLabel, 556, 594, 48, 20);
  Place(state, kOwnOutput, 606, 590, 122, 200);
  for (int i = 0; i < static_cast<int>(kPhysicsValueCount); ++i) {
    const int y = 620 + i * 29;
    Place(state, kOwnValueFirst + i, 380, y, 122, 24);
    Place(state, kOwnSliderFirst + i, 502, y - 1, 166, 28);
    Place(state, kOwnTextFirst + i, 672, y + 3, 56, 20);
  }
  Place(state, kStatusLine, 12, 744, 474, 40);
  Place(state, IDOK, 494, 752, 72, 28);
  Place(state, IDCANCEL, 575, 752, 72, 28);
  Place(state, kApply, 656, 752, 72, 28);
}

void SetFontEverywhere(const WindowState& state) {
  // Walks the direct children, which are all the controls MakeControl creates.
  for (HWND child = GetWindow(state.window, GW_CHILD); child != nullptr;
       child = GetWindow(child, GW_HWNDNEXT)) {
    SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(state.font), TRUE);
  }
}

// --- The lists --------------------------------------------------------------------------------

std::vector<std::string> ListItems(HWND list) {
  // Reads the lines in list order. For the two exclusion lists the list box is where the edits are
  // stored, so this is how they get into the settings and into the check for duplicates.
  std::vector<std::string> items;
  const auto count = static_cast<int>(SendMessageW(list, LB_GETCOUNT, 0, 0));
  for (int i = 0; i < count; ++i) {
    const auto index = static_cast<WPARAM>(i);
    const auto length = static_cast<int>(SendMessageW(list, LB_GETTEXTLEN, index, 0));
    // LB_GETTEXTLEN counts no terminator while LB_GETTEXT writes one, hence the extra character
    // that the resize below removes again. A failed length of -1 is treated as 0.
    std::wstring text(static_cast<std::size_t>(std::max(length, 0)) + 1, L'\0');
    SendMessageW(list, LB_GETTEXT, index, reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<std::size_t>(std::max(length, 0)));
    items.push_back(Narrow(text));
  }
  return items;
}

// Whether a name can go into a list beside `existing` (programs: compared in any case); when
// not, the reason is in the status line. The settings file must be able to hold it.
bool AcceptName(const WindowState& state, const std::wstring& name, bool program,
                const std::vector<std::string>& existing) {
  if (name.empty()) {
    SetStatus(state, program ? L"Type a program's file name, such as game.exe, then Add."
                             : L"Type a window class name, then Add.");
    return false;
  }
  if (name.size() > kMaxNameLength) {
    SetStatus(state, L"A name has at most 64 characters.");
    return false;
  }
  // Both kinds of slash separate folders in Windows paths, and the entries are compared with bare
  // file names. Class names may contain either, so they skip this test.
  if (program && name.find_first_of(L"\\/") != std::wstring::npos) {
    SetStatus(state, L"Only the program's file name, without its folder, such as game.exe.");
    return false;
  }
  for (const std::string& other : existing) {
    // Folding works on copies, which leaves the name to be stored and shown as it was typed.
    std::wstring a = Widen(other), b = name;
    if (program) {
      FoldProgramName(a.data(), a.size());
      FoldProgramName(b.data(), b.size());
    }
    if (a == b) {
      SetStatus(state, L"\"" + name + L"\" is in the list already.");
      return false;
    }
  }
  SetStatus(state, L"");
  return true;
}

// Adds a name to an exclusion list unless it is there already or cannot be held.
void AddName(WindowState& state, int listId, const std::wstring& name, bool program) {
  // No copy is kept in the state: the added line itself is the edit until Collected reads the
  // list.
  const HWND list = Item(state, listId);
  if (!AcceptName(state, name, program, ListItems(list))) return;
  SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
}

// --- The programs with settings of their own ---------------------------------------------------

void Enable(const WindowState& state, int id, bool enabled) {
  EnableWindow(Item(state, id), enabled ? TRUE : FALSE);
}

bool Checked(const WindowState& state, int id) {
  return SendMessageW(Item(state, id), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void Check(const WindowState& state, int id, bool checked) {
  SendMessageW(Item(state, id), BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

// The selected program's controls show its settings (a value it leaves out shows the value
// above, its slider disabled); with none selected they are disabled.
void ShowSelectedProgram(WindowState& state) {
  const ProgramSettings* program = SelectedProgram(state);
  const bool any = program != nullptr;
  // The string built here lives until the end of the full statement, so its c_str() is still valid
  // during the call. The same holds for the value texts in the loop below.
  SetWindowTextW(Item(state, kOwnSelectedLabel),
                 any ? (Widen(program->name) + L":").c_str() : L"Select a program in the list.");
  Enable(state, kOwnRemove, any);
  Enable(state, kOwnEnabled, any);
  Check(state, kOwnEnabled, any && program->enabled);
  const bool smoothed = any && program->enabled;
  Enable(state, kOwnOutputLabel, smoothed);
  Enable(state, kOwnOutput, smoothed);
  // An index of -1 clears the box when no program is selected.
  SendMessageW(Item(state, kOwnOutput), CB_SETCURSEL,
               any ? static_cast<WPARAM>(program->output) : static_cast<WPARAM>(-1), 0);
  const PhysicsSet values = any ? ProgramValues(state, *program) : state.current;
  for (std::size_t i = 0; i < kPhysicsValueCount; ++i) {
    const int n = static_cast<int>(i);
    const bool own = any && (program->*kProgramPhysicsFields[i]).has_value();
    Enable(state, kOwnValueFirst + n, smoothed);
    Check(state, kOwnValueFirst + n, own);
    // The slider can be moved just when the program is smoothed and has a value of its own;
    // otherwise it mirrors the value above. OnProgramSlider checks for the own value again.
    Enable(state, kOwnSliderFirst + n, smoothed && own);
    SendMessageW(Item(state, kOwnSliderFirst + n), TBM_SETPOS, TRUE, SliderPosition(i, values[i]));
    SetWindowTextW(Item(state, kOwnTextFirst + n), !any  ? L""
                                                   : own ? ValueText(i, values[i]).c_str()
                                                         : L"as above");
  }
}

// The list's line of the selected program says what it changes now.
void ShowProgramLine(const WindowState& state) {
  const ProgramSettings* program = SelectedProgram(state);
  if (program == nullptr) return;
  const HWND list = Item(state, kOwnList);
  const auto index = static_cast<WPARAM>(state.selected);
  // A list box cannot change a line in place, so the line is deleted and inserted again at the
  // same index. That loses the selection, which is then restored; LB_SETCURSEL sends no
  // LBN_SELCHANGE, so this does not lead back to SelectProgram.
  SendMessageW(list, LB_DELETESTRING, index, 0);
  SendMessageW(list, LB_INSERTSTRING, index, reinterpret_cast<LPARAM>(EntryText(*program).c_str()));
  SendMessageW(list, LB_SETCURSEL, index, 0);
}

// Another program (or none) selected: the preview shows it, with nothing drawn faintly.
void SelectProgram(WindowState& state, int index) {
  state.selected =
      index >= 0 && static_cast<std::size_t>(index) < state.programs.size() ? index : -1;
  SendMessageW(Item(state, kOwnList), LB_SETCURSEL, static_cast<WPARAM>(state.selected), 0);
  state.previewProgram = state.selected >= 0;
  state.changing = false;
  state.haveFaint = false;
  ComputePreviewed(state);
  ShowSelectedProgram(state);
  InvalidateRect(Item(state, kPreviewArea), nullptr, FALSE);
}

// A change of the selected program, made by `change`: its line, its controls and the preview
// (the motion before the change drawn faintly) follow.
template <typename Change>
void ChangeProgram(WindowState& state, bool ended, Change change) {
  if (SelectedProgram(state) == nullptr) return;
  // The preview was showing the values above, so the program's unchanged motion is computed first
  // to give BeginChange the right curves to keep.
  if (!state.previewProgram) {
    state.previewProgram = true;
    state.changing = false;
    ComputePreviewed(state);
  }
  BeginChange(state);
  change(state.programs[static_cast<std::size_t>(state.selected)]);
  // The entry has its new value by now, so this gives the blue curves, while the faint ones were
  // stored before `change` ran.
  ComputePreviewed(state);
  if (ended) state.changing = false;
  ShowProgramLine(state);
  ShowSelectedProgram(state);
  InvalidateRect(Item(state, kPreviewArea), nullptr, FALSE);
}

// Adds a program with settings of its own (at first all as above) and selects it.
void AddOwnProgram(WindowState& state, const std::wstring& name) {
  std::vector<std::string> names;
  for (const ProgramSettings& program : state.programs) names.push_back(program.name);
  // A refused name leaves both the vector and the list untouched, and the reason is already in the
  // status line.
  if (!AcceptName(state, name, true, names)) return;
  ProgramSettings program;
  program.name = Narrow(name);
  state.programs.push_back(program);
  SendMessageW(Item(state, kOwnList), LB_ADDSTRING, 0,
               reinterpret_cast<LPARAM>(EntryText(program).c_str()));
  // The entry was pushed last, so its index is the size less one. Selecting it also switches the
  // preview to the new program.
  SelectProgram(state, static_cast<int>(state.programs.size()) - 1);
}

void RemoveOwnProgram(WindowState& state) {
  if (SelectedProgram(state) == nullptr) {
    SetStatus(state, L"Select a program in the list first.");
    return;
  }
  state.programs.erase(state.programs.begin() + state.selected);
  SendMessageW(Item(state, kOwnList), LB_DELETESTRING, static_cast<WPARAM>(state.selected), 0);
  const int count = static_cast<int>(state.programs.size());
  // The following program moves up into the same index and gets selected. With three entries,
  // removing index 2 selects index 1, and removing the sole entry gives -1, which means none.
  SelectProgram(state, std::min(state.selected, count - 1));
}

// A switch of the selected program: smoothing on or off, or one of its own values on (starting
// from the value above) or off (as above).
void OnProgramSwitch(WindowState& state, int id) {
  if (id == kOwnEnabled) {
    const bool on = Checked(state, id);
    ChangeProgram(state, true, [on](ProgramSettings& p) { p.enabled = on; });
    return;
  }
  const auto index = static_cast<std::size_t>(id - kOwnValueFirst);
  const bool own = Checked(state, id);
  const double above = state.current[index];
  // Capturing by reference is fine, since ChangeProgram runs the function before it returns.
  ChangeProgram(state, true, [&](ProgramSettings& p) {
    std::optional<double>& value = p.*kProgramPhysicsFields[index];
    // Turning the switch on copies the value above, so the motion stays as it was until the slider
    // moves. Turning it off drops the number, and a later switch on starts from the value above
    // again.
    value = own ? std::optional<double>(value.value_or(above)) : std::nullopt;
  });
}

void RemoveSelected(WindowState& state, int listId) {
  const HWND list = Item(state, listId);
  const auto selected = static_cast<int>(SendMessageW(list, LB_GETCURSEL, 0, 0));
  if (selected == LB_ERR) {
    SetStatus(state, L"Select a name in the list first.");
    return;
  }
  SendMessageW(list, LB_DELETESTRING, static_cast<WPARAM>(selected), 0);
}

// The executable name of the program that owns the top-level window under the cursor.
std::wstring ProgramUnderCursor(const WindowState& state, std::wstring& why) {
  POINT cursor{};
  GetCursorPos(&cursor);
  const HWND under = WindowFromPoint(cursor);
  // The window found may be a button or a pane deep inside the program, so the search climbs to
  // its top-level window, which is also what can be compared with this one.
  const HWND top = under != nullptr ? GetAncestor(under, GA_ROOT) : nullptr;
  if (top == nullptr) {
    why = L"No window lies under the cursor.";
    return {};
  }
  if (top == state.window) {
    why = L"That is this window: point at another program's window.";
    return {};
  }
  const std::wstring name = ProgramOfWindow(top);
  if (name.empty()) why = L"The program of that window cannot be read.";
  return name;
}

// The two buttons that take the program under the cursor, for the list they add to, with their
// resting text.
constexpr struct {
  int button;
  int list;
  const wchar_t* text;
} kUnderCursor[] = {{kProgramUnderCursor, kProgramsList, L"Add the program under the &cursor"},
                    {kOwnUnderCursor, kOwnList, L"Add the program under the c&ursor"}};

// One second of the countdown; at its end the program under the cursor goes to the list it was
// started for.
void Countdown(WindowState& state) {
  for (const auto& b : kUnderCursor) {
    // If the other button was pressed during a countdown, its old text would stay frozen on a
    // number, so it gets its resting text back.
    if (b.list != state.countdownList) SetWindowTextW(Item(state, b.button), b.text);
  }
  for (const auto& b : kUnderCursor) {
    if (b.list != state.countdownList) continue;
    const HWND button = Item(state, b.button);
    if (state.countdown > 0) {
      wchar_t text[64];
      std::swprintf(text, 64, L"Point at its window... %d", state.countdown);
      SetWindowTextW(button, text);
      --state.countdown;
      return;
    }
    // The timer is stopped before the name is taken, or the next tick would take a program again.
    KillTimer(state.window, kCountdownTimer);
    SetWindowTextW(button, b.text);
  }
  std::wstring why;
  const std::wstring name = ProgramUnderCursor(state, why);
  if (name.empty()) {
    SetStatus(state, why);
  } else if (state.countdownList == kOwnList) {
    AddOwnProgram(state, name);
  } else {
    AddName(state, kProgramsList, name, true);
  }
}

void StartCountdown(WindowState& state, int list) {
  state.countdownList = list;
  state.countdown = kCountdownSeconds;
  // Shows the first number at once instead of after a second. Calling SetTimer with an ID in use
  // replaces that timer, so pressing a button again starts the count afresh without a second timer
  // running.
  Countdown(state);
  SetTimer(state.window, kCountdownTimer, 1000, nullptr);
}

// --- Apply, OK, Cancel -------------------------------------------------------------------------

Settings Collected(const WindowState& state) {
  // Starting from the stored settings keeps the fields that have no control in this window;
  // starting from defaults would reset them when the result is written.
  Settings settings = state.settings;
  settings.distanceScale = state.current[0];
  settings.smoothingMs = state.current[1];
  settings.accelerationGain = state.current[2];
  settings.momentumGain = state.current[3];
  for (std::size_t i = 0; i < kSwitches.size(); ++i) {
    settings.*kSwitches[i].field = SendMessageW(Item(state, kSwitchFirst + static_cast<int>(i)),
                                                BM_GETCHECK, 0, 0) == BST_CHECKED;
  }
  for (std::size_t i = 0; i < kReverses.size(); ++i) {
    settings.*kReverses[i].field = SendMessageW(Item(state, kReverseFirst + static_cast<int>(i)),
                                                BM_GETCHECK, 0, 0) == BST_CHECKED;
  }
  settings.excludedPrograms = ListItems(Item(state, kProgramsList));
  settings.excludedClasses = ListItems(Item(state, kClassesList));
  settings.programs = state.programs;
  return settings;
}

bool Apply(WindowState& state) {
  const Settings settings = Collected(state);
  // This text is what the user reads when no write callback was given, as the outcome is then
  // kFailed.
  std::string error = "nowhere to write";
  Settings fresh;
  const WindowWrite outcome = state.links.write != nullptr
                                  ? state.links.write(state.links.context, settings, fresh, error)
                                  : WindowWrite::kFailed;
  switch (outcome) {
    case WindowWrite::kWritten:
      break;
    case WindowWrite::kFailed:
      SetStatus(state, L"Not saved: " + Widen(error));
      return false;
    case WindowWrite::kChangedElsewhere:
      // The file's new values take the place of the window's, which were made on the old ones.
      state.settings = fresh;
      state.haveFaint = false;
      ShowSettings(state);
      SetStatus(state,
                L"Not saved: the file was changed elsewhere. The window now shows its new values; "
                L"make your changes again and Apply.");
      return false;
    case WindowWrite::kInvalidElsewhere:
      SetStatus(state, L"Not saved: the file was changed elsewhere and has a mistake (" +
                           Widen(error) + L"). Mend it in a text editor, then Apply.");
      return false;
  }
  // Reached after a successful write alone. The stored settings now match what was written, and
  // the caller is told afterwards through `applied`.
  state.settings = settings;
  SetStatus(state, L"Saved to " + state.fileName);
  if (state.links.applied != nullptr) state.links.applied(state.links.context);
  return true;
}

void OnCommand(WindowState& state, int id, int code) {
  switch (id) {
    case kPresetBox:
      if (code == CBN_SELCHANGE) {
        const auto selected =
            static_cast<std::size_t>(SendMessageW(Item(state, kPresetBox), CB_GETCURSEL, 0, 0));
        // CB_GETCURSEL gives -1 when nothing is selected, which turns into a huge number here and
        // fails the test. The last entry, for no preset, fails it as well and leaves the values as
        // they are.
        if (selected < kPhysicsPresets.size()) {
          ChangePhysics(state, kPhysicsPresets[selected].values, true);
        }
      }
      return;
    case kProgramAdd:
      AddName(state, kProgramsList, Text(Item(state, kProgramEdit)), true);
      SetWindowTextW(Item(state, kProgramEdit), L"");
      return;
    case kClassAdd:
      AddName(state, kClassesList, Text(Item(state, kClassEdit)), false);
      SetWindowTextW(Item(state, kClassEdit), L"");
      return;
    case kProgramRemove:
      RemoveSelected(state, kProgramsList);
      return;
    case kClassRemove:
      RemoveSelected(state, kClassesList);
      return;
    case kProgramUnderCursor:
      StartCountdown(state, kProgramsList);
      return;
    case kOwnUnderCursor:
      StartCountdown(state, kOwnList);
      return;
    case kOwnList:
      if (code == LBN_SELCHANGE) {
        SelectProgram(state,
                      static_cast<int>(SendMessageW(Item(state, kOwnList), LB_GETCURSEL, 0, 0)));
      }
      return;
    case kOwnAdd:
      AddOwnProgram(state, Text(Item(state, kOwnEdit)));
      SetWindowTextW(Item(state, kOwnEdit), L"");
      return;
    case kOwnRemove:
      RemoveOwnProgram(state);
      return;
    case kOwnOutput:
      if (code == CBN_SELCHANGE) {
        const auto chosen = SendMessageW(Item(state, kOwnOutput), CB_GETCURSEL, 0, 0);
        const ProgramOutput output = chosen == 1 ? ProgramOutput::kNotches : ProgramOutput::kSmooth;
        ChangeProgram(state, true, [output](ProgramSettings& p) { p.output = output; });
      }
      return;
    case kApply:
      Apply(state);
      return;
    case IDOK:
      // The window closes just when the save succeeded; otherwise it stays open with the reason in
      // the status line. The state is gone once DestroyWindow returns, so nothing may follow but
      // the return.
      if (Apply(state)) DestroyWindow(state.window);
      return;
    case IDCANCEL:
      DestroyWindow(state.window);
      return;
    default:
      // The own-value switches form an ID range, which a case label cannot name. The pass-through
      // and direction switches also end up here and need no action, as they are read on Apply.
      if (code == BN_CLICKED &&
          (id == kOwnEnabled ||
           (id >= kOwnValueFirst && id < kOwnValueFirst + static_cast<int>(kPhysicsValueCount)))) {
        OnProgramSwitch(state, id);
      }
      return;
  }
}

// A slider of the selected program's own values.
void OnProgramSlider(WindowState& state, HWND slider, std::size_t index, int code) {
  const ProgramSettings* program = SelectedProgram(state);
  if (program == nullptr || !(program->*kProgramPhysicsFields[index]).has_value()) return;
  const double value = SliderValue(index, static_cast<int>(SendMessageW(slider, TBM_GETPOS, 0, 0)));
  // A released thumb reports TB_THUMBPOSITION and then TB_ENDTRACK, while keys and clicks on the
  // track end with TB_ENDTRACK alone, so either one closes the change.
  const bool ended = code == TB_ENDTRACK || code == TB_THUMBPOSITION;
  // The notices at the end of a drag repeat the last value. Passing them on would start a new
  // change after the first had ended, and BeginChange would replace the faint curves with the
  // present ones.
  if (value == *(program->*kProgramPhysicsFields[index])) {
    if (ended) state.changing = false;
    return;
  }
  ChangeProgram(state, ended, [&](ProgramSettings& p) { p.*kProgramPhysicsFields[index] = value; });
}

void OnSlider(WindowState& state, HWND slider, int code) {
  const int id = GetDlgCtrlID(slider);
  // All the sliders report through the same message, so the control's ID tells the two families
  // apart and gives the index of the value.
  if (id >= kOwnSliderFirst && id < kOwnSliderFirst + static_cast<int>(kPhysicsValueCount)) {
    OnProgramSlider(state, slider, static_cast<std::size_t>(id - kOwnSliderFirst), code);
    return;
  }
  if (id < kSliderFirst || id >= kSliderFirst + static_cast<int>(kPhysicsValueCount)) return;
  const auto index = static_cast<std::size_t>(id - kSliderFirst);
  PhysicsSet values = state.current;
  values[index] = SliderValue(index, static_cast<int>(SendMessageW(slider, TBM_GETPOS, 0, 0)));
  const bool ended = code == TB_ENDTRACK || code == TB_THUMBPOSITION;
  // Has the same purpose as the test in OnProgramSlider: a repeated position may end the change
  // but must not begin another.
  if (values == state.current) {
    if (ended) state.changing = false;
    return;
  }
  ChangePhysics(state, values, ended);
}

// The new font is handed to the controls before the old one is deleted, so none of them is left
// drawing with a deleted font. Layout comes last because it scales with the new DPI.
void OnDpiChanged(WindowState& state, UINT dpi, const RECT& suggested) {
  state.dpi = dpi;
  const HFONT old = state.font;
  state.font = MakeFont(dpi);
  SetFontEverywhere(state);
  if (old != nullptr) DeleteObject(old);
  SetWindowPos(state.window, nullptr, suggested.left, suggested.top,
               suggested.right - suggested.left, suggested.bottom - suggested.top,
               SWP_NOZORDER | SWP_NOACTIVATE);
  Layout(state);
}

LRESULT HandleMessage(WindowState& state, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
      OnCommand(state, LOWORD(wParam), HIWORD(wParam));
      return 0;
    case WM_HSCROLL:
      // A slider passes its own handle in lParam; zero means a scroll bar belonging to the window
      // itself.
      if (lParam != 0) OnSlider(state, reinterpret_cast<HWND>(lParam), LOWORD(wParam));
      return 0;
    case WM_TIMER:
      if (wParam == kCountdownTimer) Countdown(state);
      return 0;
    case WM_NEXTDLGCTL: {
      // What a dialog does for the keyboard navigation (a label's Alt+letter moves to the control
      // after it): this window is no dialog, so nothing else would.
      const HWND next = LOWORD(lParam) != 0 ? reinterpret_cast<HWND>(wParam)
                                            : GetNextDlgTabItem(state.window, GetFocus(),
                                                                wParam != 0 ? TRUE : FALSE);
      if (next != nullptr) SetFocus(next);
      return 0;
    }
    case WM_DPICHANGED:
      OnDpiChanged(state, HIWORD(wParam), *reinterpret_cast<const RECT*>(lParam));
      return 0;
    case WM_CLOSE:
      DestroyWindow(state.window);
      return 0;
    case WM_DESTROY: {
      KillTimer(state.window, kCountdownTimer);
      // The links are copied out because the state that holds them is deleted before `closed` is
      // called. By then gWindow is null, so the callback already finds no window open and may open
      // a new one.
      const SettingsWindowLinks links = state.links;
      if (state.font != nullptr) DeleteObject(state.font);
      delete gWindow;
      gWindow = nullptr;
      if (links.closed != nullptr) links.closed(links.context);
      return 0;
    }
    default:
      return DefWindowProcW(state.window, message, wParam, lParam);
  }
}

LRESULT CALLBACK SettingsWindowProc(HWND window, UINT message, WPARAM wParam,
                                    LPARAM lParam) noexcept {
  try {
    // Fails while CreateWindowExW is still running, as the handle is stored afterwards, and again
    // for the messages that follow WM_DESTROY. Both then go to the default handling without
    // touching the state.
    if (gWindow != nullptr && gWindow->window == window) {
      return HandleMessage(*gWindow, message, wParam, lParam);
    }
  } catch (...) {
    return 0;  // nothing may leave a window procedure
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

bool RegisterClasses() {
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_BAR_CLASSES | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = SettingsWindowProc;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  // A class background can be given as a system colour's number plus one, cast to a brush, which
  // leaves no brush to delete.
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  windowClass.hIcon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1));
  windowClass.lpszClassName = kSettingsWindowClass;
  // The classes stay registered after the window closes, so opening it a second time meets this
  // error, which counts as success.
  if (RegisterClassExW(&windowClass) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return false;
  }
  WNDCLASSEXW previewClass{};
  previewClass.cbSize = sizeof previewClass;
  previewClass.lpfnWndProc = PreviewProc;
  previewClass.hInstance = GetModuleHandleW(nullptr);
  previewClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  previewClass.lpszClassName = kPreviewClass;
  return RegisterClassExW(&previewClass) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

}  // namespace

HWND OpenSettingsWindow(const Settings& settings, const std::wstring& fileName,
                        const SettingsWindowLinks& links) {
  // Just one window exists at a time. A second call restores it if it was minimised and brings it
  // to the front, and the settings, file name and links passed with that call are ignored.
  if (gWindow != nullptr) {
    ShowWindow(gWindow->window, SW_SHOWNORMAL);
    SetForegroundWindow(gWindow->window);
    return gWindow->window;
  }
  if (!RegisterClasses()) return nullptr;
  auto state = std::make_unique<WindowState>();
  state->links = links;
  state->settings = settings;
  state->fileName = fileName;

  constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
  constexpr DWORD kExStyle = WS_EX_CONTROLPARENT;
  const std::wstring title = L"Quorvel settings - " + fileName;
  gWindow = state.get();
  // The size of 100 by 100 is provisional: the right one depends on the DPI of the monitor where
  // the window lands, which is known only after it has been created. It stays hidden until
  // everything is in place.
  const HWND window = CreateWindowExW(kExStyle, kSettingsWindowClass, title.c_str(), kStyle,
                                      CW_USEDEFAULT, CW_USEDEFAULT, 100, 100, nullptr, nullptr,
                                      GetModuleHandleW(nullptr), nullptr);
  if (window == nullptr) {
    gWindow = nullptr;
    return nullptr;
  }
  state->window = window;
  state->dpi = GetDpiForWindow(window);
  if (state->dpi == 0) state->dpi = 96;
  state->font = MakeFont(state->dpi);
  MakeControls(*state);
  Layout(*state);
  // Needs the controls to exist, as it writes to them, and the sliders' ranges to be set, since a
  // position beyond the range would be cut off.
  ShowSettings(*state);
  RECT frame{0, 0, Scaled(*state, kClientWidth), Scaled(*state, kClientHeight)};
  // The client size is what Layout fills, so the caption and the borders at this DPI are added
  // around it.
  AdjustWindowRectExForDpi(&frame, kStyle, FALSE, kExStyle, state->dpi);
  SetWindowPos(window, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  // From here on the state belongs to the window and is deleted in WM_DESTROY, so it is reached
  // through gWindow below.
  state.release();
  ShowWindow(window, SW_SHOWNORMAL);
  SetForegroundWindow(window);
  SetFocus(Item(*gWindow, kSliderFirst));
  return window;
}

HWND SettingsWindow() {
  return gWindow != nullptr ? gWindow->window : nullptr;
}

// To be called from the message loop before TranslateMessage and DispatchMessage. True means the
// message has been dealt with and must not be dispatched again.
bool SettingsWindowMessage(MSG& message) {
  if (gWindow == nullptr) return false;
  // Enter in a name box adds the name (instead of pressing OK).
  if (message.message == WM_KEYDOWN && message.wParam == VK_RETURN &&
      GetParent(message.hwnd) == gWindow->window) {
    constexpr std::array<std::array<int, 2>, 3> kAddFor = {
        {{kProgramEdit, kProgramAdd}, {kClassEdit, kClassAdd}, {kOwnEdit, kOwnAdd}}};
    for (const auto& [edit, add] : kAddFor) {
      if (GetDlgCtrlID(message.hwnd) != edit) continue;
      // Sends what a click on the Add button would send, so OnCommand handles both in the same
      // way.
      SendMessageW(gWindow->window, WM_COMMAND, MAKEWPARAM(add, BN_CLICKED),
                   reinterpret_cast<LPARAM>(Item(*gWindow, add)));
      return true;
    }
  }
  // Gives this plain window a dialog's keys: Tab moves between the controls, Esc arrives as
  // IDCANCEL and Alt+letter follows the labels.
  return IsDialogMessageW(gWindow->window, &message) != 0;
}

}  // namespace quorvel::host
