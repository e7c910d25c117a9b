#pragma once
// A minimal SVG writer: elements appended to one document, attribute values escaped,
// coordinates with two decimals. The document is SVG 1.1 that any browser shows, and
// well-formed valid UTF-8 whatever bytes its texts were given.

#include <string>
#include <string_view>

namespace geoidbatch {

class SvgDocument {
public:
    /// Starts a document of `width` x `height` pixels with a white background.
    SvgDocument(double width, double height, std::string_view title);

    /// The document so far, without the XML declaration: for embedding in a page.
    std::string body() const;

    /// Opens a group; `attributes` is written as given (build it with attribute()).
    void openGroup(std::string_view attributes);
    void closeGroup();
    void rect(double x, double y, double width, double height, std::string_view attributes);
    void line(double x1, double y1, double x2, double y2, std::string_view attributes);
    void circle(double x, double y, double radius, std::string_view attributes);
    void path(std::string_view data, std::string_view attributes);
    void text(double x, double y, std::string_view content, std::string_view attributes);
    /// Opens an element `name` with `attributes`; closeElement() ends it.
    void openElement(std::string_view name, std::string_view attributes);
    void closeElement(std::string_view name);
    /// Character data, escaped.
    void characters(std::string_view content);
    /// Markup written as given: a caller's own elements.
    void raw(std::string_view markup);

    /// The finished document.
    std::string finish();

private:
    std::string text_;
    int depth_ = 0;
};

/// `text` as valid UTF-8 that shows every byte: bytes that are not UTF-8, control
/// characters and non-characters are written as \xNN.
std::string displayText(std::string_view text);

/// displayText(text) with the characters that markup gives a meaning escaped: fit for
/// the content of an element or an attribute's value in XML and HTML.
std::string escapedMarkup(std::string_view text);

/// ` name="value"`, the value escaped. The name is the program's own, never text from
/// outside: a value given in its place does not compile.
std::string attribute(const char* name, std::string_view value);

/// A coordinate as SVG takes it: two decimals at most, no trailing zeros.
std::string svgNumber(double value);

}  // namespace geoidbatch
