/*
 * Builds an SVG document as one growing string. The constructor writes the XML declaration, the
 * root element with its size and viewBox, the title and a white background. Each drawing method
 * then appends one element, with its numbers written by svgNumber and its attributes as the caller
 * built them with attribute(). Text from outside reaches the markup only through escaped(), which
 * first rewrites it with displayText and then escapes markup characters. Open groups are counted
 * in depth_ so that body() and finish() can close them.
 */
#include "map/svg_writer.h"

#include <cmath>
#include <cstdio>

namespace geoidbatch {

namespace {

// The length of the well-formed UTF-8 sequence at the start of `text`, or 0.
std::size_t utf8Length(std::string_view text) {
    // Only byte 0 is read before the size test below; displayText calls this only on non-empty
    // text.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead < 0x80) return 1;
    // Leads 0xC0 and 0xC1 (overlong), 0xF5 and up (past U+10FFFF), and stray continuation bytes
    // all give 0.
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4;
    else
        return 0;
    // The second byte's range excludes overlong forms, surrogates and code points past U+10FFFF.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
    // Examples: E0 80 80, an overlong U+0000, fails because 0x80 < 0xA0; ED A0 80, a surrogate,
    // fails because 0xA0 > 0x9F; a sequence cut off by the end of the text fails on its size
    // before its bytes are read.
    if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
    for (std::size_t k = 2; k < length; ++k) {
        if ((byte(k) & 0xC0) != 0x80) return 0;
    }
    return length;
}

// Whether the sequence is a character XML 1.0 refuses, or one that only controls a
// terminal (C0 and C1 controls, DEL) or is no character (U+FFFE, U+FFFF).
bool unwanted(std::string_view sequence) {
    const auto lead = static_cast<unsigned char>(sequence[0]);
    // Tab and newline are kept because escapedMarkup turns them into character references.
    if (sequence.size() == 1) return (lead < 0x20 && lead != '\t' && lead != '\n') || lead == 0x7F;
    const auto second = static_cast<unsigned char>(sequence[1]);
    // C2 80 to C2 9F are the C1 controls; from C2 A0 (no-break space) on, characters are kept.
    if (lead == 0xC2) return second < 0xA0;
    // EF BF BE and EF BF BF are U+FFFE and U+FFFF.
    return lead == 0xEF && second == 0xBF && sequence.size() == 3 && static_cast<unsigned char>(sequence[2]) >= 0xBE;
}

}  // namespace

std::string displayText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const std::size_t length = utf8Length(text);
        // A bad lead escapes only its own byte, and the scan resumes at the next byte; a
        // well-formed unwanted character escapes all its bytes, so U+FFFE becomes \xEF\xBF\xBE.
        if (length == 0 || unwanted(text.substr(0, length))) {
            // Shown as \xNN, one escape per byte, so that nothing is lost from sight.
            const std::size_t count = length == 0 ? 1 : length;
            for (std::size_t k = 0; k < count; ++k) {
                char hex[5];
                // Five chars hold the backslash, the x, two hex digits and the terminating null.
                static_cast<void>(std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(text[k])));
                out += hex;
            }
            text.remove_prefix(count);
            continue;
        }
        out.append(text.substr(0, length));
        text.remove_prefix(length);
    }
    return out;
}

std::string escapedMarkup(std::string_view raw) {
    std::string out;
    // Markup escaping runs on displayText's output. Newline and tab become character references so
    // that an attribute value keeps them, where a parser would otherwise normalise them to spaces.
    for (const char c : displayText(raw)) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\n': out += "&#10;"; break;
        case '\t': out += "&#9;"; break;
        default: out += c;
        }
    }
    return out;
}

namespace {

std::string escaped(std::string_view raw) { return escapedMarkup(raw); }

}  // namespace

std::string svgNumber(double value) {
    if (!std::isfinite(value)) return "0";
    char text[64];
    // %.2f always writes a point, so trimming stops there: 12.50 gives 12.5, 3.00 gives 3, and
    // -0.001 gives -0.00, then -0, then 0.
    static_cast<void>(std::snprintf(text, sizeof text, "%.2f", value));
    std::string out = text;
    while (out.back() == '0') out.pop_back();
    if (out.back() == '.') out.pop_back();
    if (out == "-0") out = "0";
    return out;
}

std::string attribute(const char* name, std::string_view value) {
    std::string text(1, ' ');
    text += name;
    text += "=\"";
    text += escaped(value);
    text += '"';
    return text;
}

SvgDocument::SvgDocument(double width, double height, std::string_view title) :
    text_(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" "
        "xmlns:xlink=\"http://www.w3.org/1999/xlink\" version=\"1.1\"" +
        attribute("width", svgNumber(width)) + attribute("height", svgNumber(height)) +
        attribute("viewBox", "0 0 " + svgNumber(width) + " " + svgNumber(height)) +
        " font-family=\"sans-serif\" font-size=\"12\">\n<title>" + escaped(title) + "</title>\n") {
    // Drawn first, so every later element lies over it.
    rect(0, 0, width, height, attribute("fill", "#ffffff"));
}

void SvgDocument::openGroup(std::string_view attributes) {
    text_ += "<g" + std::string(attributes) + ">\n";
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
    text_ += "<path" + attribute("d", data) + std::string(attributes) + "/>\n";
}

void SvgDocument::text(double x, double y, std::string_view content, std::string_view attributes) {
    text_ += "<text x=\"" + svgNumber(x) + "\" y=\"" + svgNumber(y) + "\"" + std::string(attributes) + ">" +
             escaped(content) + "</text>\n";
}

// Elements opened here are not counted in depth_, so body() and finish() leave their closing to
// the caller's closeElement().
void SvgDocument::openElement(std::string_view name, std::string_view attributes) {
    text_ += '<';
    text_ += name;
    text_ += attributes;
    text_ += '>';
}

void SvgDocument::closeElement(std::string_view name) {
    text_ += "</";
    text_ += name;
    text_ += ">\n";
}

void SvgDocument::characters(std::string_view content) { text_ += escaped(content); }

void SvgDocument::raw(std::string_view markup) { text_ += markup; }

std::string SvgDocument::body() const {
    const std::size_t start = text_.find("<svg");
    std::string out = text_.substr(start);
    // The groups are closed only in the copy; text_ and depth_ stay as they were, so drawing can
    // go on after this call.
    for (int depth = depth_; depth > 0; --depth) out += "</g>\n";
    return out + "</svg>\n";
}

std::string SvgDocument::finish() {
    while (depth_ > 0) closeGroup();
    return text_ + "</svg>\n";
}

}  // namespace geoidbatch
