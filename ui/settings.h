#pragma once
// Settings of a window and its controls, as a stored description declares them.

#include <string>
#include <vector>

namespace ui {

struct FontSettings {
    std::string family;           // e.g. "MS Sans Serif"; a near substitute where missing
    int points = 8;               // at the form's stored density
    bool bold = false;
    std::string color = "clWindowText";  // clWindowText or clNavy
    std::string charset = "DEFAULT_CHARSET";
};

enum class ControlKind { Label, ProgressBar, Button, Edit };

struct ControlSettings {
    std::string name;
    ControlKind kind = ControlKind::Label;
    int left = 0, top = 0, width = 0, height = 0;
    std::string caption;          // label and button caption, edit text
    bool visible = true;
    int tabOrder = -1;            // -1: none (label)
    bool tabStop = true;
    bool enabled = true;
    bool ownFont = false;         // false: the window's font
    FontSettings font;
    int min = 0, max = 100, position = 0, step = 1;  // progress bar
};

struct FormSettings {
    std::string name;
    std::string caption;          // the form's own caption; shown nowhere (no caption bar)
    int clientWidth = 0, clientHeight = 0;
    int storedLeft = 0, storedTop = 0;  // never used: the form is centred on the desktop
    bool borderless = true;
    int pixelsPerInch = 96;       // the density the positions, sizes and fonts are stored for
    bool alphaBlend = true;
    int alphaBlendValue = 255;
    FontSettings font;
};

}  // namespace ui
