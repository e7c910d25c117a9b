/*
 * Builds an SVG document as one growing string. The constructor writes the XML prolog, the svg
 * element with its size and viewBox, the title, and a white background rect. Each drawing call
 * then appends one element, and finish closes any groups still open and then the svg element.
 * Numbers pass through svgNumber, and attribute values and text pass through escaped. The
 * `attributes` strings are appended unchanged, so callers build them with attribute().
 */
#include "grids/svg_writer.h"

#include <cmath>
#include <cstdio>

namespace geoidbatch {

namespace {

// Replaces the four characters that XML treats specially with entities. Bytes below 0x20, other
// than tab and newline, are dropped, while bytes from 0x20 up, UTF-8 sequences included, pass
// unchanged.
std::string escaped(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default:
            // Control characters have no place in XML 1.0.
            if (static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n') out += c;
        }
    }
    return out;
}

}  // namespace

std::string svgNumber(double value) {
    if (!std::isfinite(value)) return "0";
    char text[64];
    static_cast<void>(std::snprintf(text, sizeof text, "%.2f", value));
    std::string out = text;
    while (out.back() == '0') out.pop_back();
    if (out.back() == '.') out.pop_back();
    if (out == "-0") out = "0";
    return out;
}

// The leading space lets results be concatenated directly after an element name or after another
// attribute.
std::string attribute(std::string_view name, std::string_view value) {
    std::string text(1, ' ');
    text += name;
    text += "=\"";
    text += escaped(value);
    text += '"';
    return text;
}

SvgDocument::SvgDocument(double width, double height, std::string_view title)
    : text_("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\"" +
            attribute("width", svgNumber(width)) + attribute("height", svgNumber(height)) +
            attribute("viewBox", "0 0 " + svgNumber(width) + " " + svgNumber(height)) +
            " font-family=\"sans-serif\" font-size=\"12\">\n<title>" + escaped(title) + "</title>\n") {
    // The background is the first element, so everything drawn later covers it.
    rect(0, 0, width, height, attribute("fill", "#ffffff"));
}

void SvgDocument::openGroup(std::string_view attributes) {
    text_ += "<g" + std::string(attributes) + ">\n";
    // depth_ counts the groups that are open and not yet closed, which is what lets finish close
    // them.
    ++depth_;
}

void SvgDocument::closeGroup() {
    text_ += "</g>\n";
    --depth_;
}

void SvgDocument::rect(double x, double y, double width, double height, std::string_view attributes) {
    text_ += "<rect x=\"" + svgNumber(x) + "\" y=\"" + svgNumber(y) + "\" width=\"" + svgNumber(width) +
             "\" height=\"" + svgNumber(height) + "\"" + std::string(attributes) + "/>\n";
}

void SvgDocument::line(double x1, double y1, double x2, double y2, std::string_view attributes) {
    text_ += "<line x1=\"" + svgNumber(x1) + "\" y1=\"" + svgNumber(y1) + "\" x2=\"" + svgNumber(x2) + "\" y2=\"" +
             svgNumber(y2) + "\"" + std::string(attributes) + "/>\n";
}

void SvgDocument::circle(double x, double y, double radius, std::string_view attributes) {
    text_ += "<circle cx=\"" + svgNumber(x) + "\" cy=\"" + svgNumber(y) + "\" r=\"" + svgNumber(radius) + "\"" +
             std::string(attributes) + "/>\n";
}

void SvgDocument::path(std::string_view data, std::string_view attributes) {
    // Unlike the coordinates of the other elements, the path data is escaped, because it goes
    // through attribute().
    text_ += "<path" + attribute("d", data) + std::string(attributes) + "/>\n";
}

void SvgDocument::text(double x, double y, std::string_view content, std::string_view attributes) {
    text_ += "<text x=\"" + svgNumber(x) + "\" y=\"" + svgNumber(y) + "\"" + std::string(attributes) + ">" +
             escaped(content) + "</text>\n";
}

// Closing leftover groups keeps the XML well formed even when openGroup and closeGroup calls don't
// balance.
std::string SvgDocument::finish() {
    while (depth_ > 0) closeGroup();
    return text_ + "</svg>\n";
}

}  // namespace geoidbatch
