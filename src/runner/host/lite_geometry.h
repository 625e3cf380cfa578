#pragma once

// Where the Lite window sits: docked at the bottom right of the primary monitor, above the
// taskbar, sized by the screen height and its DPI scale. Single-precision arithmetic,
// truncated towards zero where values become pixels.

namespace tavrel::host {

struct WindowGeometry {
    int width = 0;
    int height = 0;
    int left = 0;
    int top = 0;
};

// Taskbar height in physical pixels (72 when none is found at the top or bottom).
int GetTaskbarHeight();
// The primary monitor's DPI floored to quarter steps of 96.
float GetQuantizedMonitorDpi();
// Physical pixels.
WindowGeometry ComputeWindowGeometry();
// Logical units of 96 DPI.
WindowGeometry ComputeLogicalWindowGeometry();

}  // namespace tavrel::host
