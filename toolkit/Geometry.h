#pragma once

class QWidget;

// Sizes and places of the windows. The forms are laid out in pixels at the usual
// screen density (96 dots per inch, 15 twips to the pixel) and scaled for the screen's
// logical density when they are built: px = twips / 15 × logicalDpi / 96.
namespace Toolkit {

// The factor between the usual density and the widget's screen.
double screenScale(const QWidget* widget);
// A length given in pixels at the usual density, for the widget's screen.
int pixels(int pixelsAt96Dpi, const QWidget* widget);
int twipsToPixels(int twips, const QWidget* widget);

// Prepares a window built from a form: a fixed-size window with a thin border, a close
// box and neither a minimise nor a maximise box, every control and the window scaled for
// the screen.
void makeFixedWindow(QWidget* window);
// Places a window in the middle of its screen's available area.
void centerOnScreen(QWidget* window);

} // namespace Toolkit
