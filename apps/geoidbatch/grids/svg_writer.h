#pragma once
// A minimal SVG writer: elements appended to one document, attribute values escaped,
// coordinates with two decimals. The document is SVG 1.1 that any browser shows.

#include <string>
#include <string_view>

namespace geoidbatch {

class SvgDocument {
public:
    /// Starts a document of `width` x `height` pixels with a white background.
    SvgDocument(double width, double height, std::string_view title);

    /// Opens a group; `attributes` is written as given (build it with attribute()).
    void openGroup(std::string_view attributes);
    void closeGroup();
    void rect(double x, double y, double width, double height, std::string_view attributes);
    void line(double x1, double y1, double x2, double y2, std::string_view attributes);
    void circle(double x, double y, double radius, std::string_view attributes);
    void path(std::string_view data, std::string_view attributes);
    void text(double x, double y, std::string_view content, std::string_view attributes);

    /// The finished document.
    std::string finish();

private:
    std::string text_;
    int depth_ = 0;
};

/// ` name="value"`, the value escaped.
std::string attribute(std::string_view name, std::string_view value);

/// A coordinate as SVG takes it: two decimals at most, no trailing zeros.
std::string svgNumber(double value);

}  // namespace geoidbatch
