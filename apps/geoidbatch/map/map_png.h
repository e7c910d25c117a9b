#pragma once
// A map as PNG, drawn from its SVG by librsvg where the build has it. librsvg is loaded
// when a PNG is first asked for, not linked: the program runs where it is not installed.

#include <string>

namespace geoidbatch {

/// The PNG of `svg` at its own size in pixels. Throws std::runtime_error when librsvg is
/// not built in or not installed, or cannot draw the document.
std::string pngFromSvg(const std::string& svg);

}  // namespace geoidbatch
