/*
 * Builds indented JSON text into one string. Every key, value and opened container first goes
 * through beforeValue, which uses a stack of flags, one per open container, to place commas,
 * newlines and indents, and a flag that keeps a value on its key's line; close pops the stack.
 * Strings pass through appendEscaped, which checks each UTF-8 sequence with utf8SequenceLength.
 */
#include "common/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "common/printable_text.h"

namespace geoidbatch {

namespace {

template <typename T>
std::string shortestOf(T value) {
    char text[64];
    // Without a precision, std::to_chars writes the shortest text that reads back to the same
    // value; 64 characters hold any double or float.
    const std::to_chars_result result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

// A JSON string holds Unicode: a byte that is not part of well-formed UTF-8 (a file name
// may hold any) is written as the text \xHH, as messages show it, so that the document
// stays valid whatever it names.
void appendEscaped(std::string& out, std::string_view text) {
    out += '"';
    for (std::size_t k = 0; k < text.size();) {
        const auto c = static_cast<unsigned char>(text[k]);
        const std::size_t length = utf8SequenceLength(text.substr(k));
        char escaped[8];
        if (length == 0) {
            // The format writes two backslashes, so byte 0xff becomes the characters \\xff in the
            // document, which a JSON reader decodes to the text \xff rather than to a byte.
            static_cast<void>(std::snprintf(escaped, sizeof escaped, "\\\\x%02x", static_cast<unsigned>(c)));
            out += escaped;
            ++k;
            continue;
        }
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                static_cast<void>(std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c)));
                out += escaped;
            } else {
                out.append(text.substr(k, length));
            }
        }
        k += length;
    }
    out += '"';
}

}  // namespace

std::string shortestText(double value) { return shortestOf(value); }
std::string shortestText(float value) { return shortestOf(value); }

void JsonWriter::beforeValue() {
    // A value right after key() stays on the key's line, after the ": ", with no comma or newline.
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    // At top level there is no container whose members need separating.
    if (hasMembers_.empty()) return;
    if (hasMembers_.back()) text_ += ',';
    hasMembers_.back() = true;
    text_ += '\n';
    // Two spaces per open container: a member of an object inside an array is indented four.
    text_.append(2 * hasMembers_.size(), ' ');
}

void JsonWriter::open(char bracket) {
    beforeValue();
    text_ += bracket;
    hasMembers_.push_back(false);
}

void JsonWriter::close(char bracket) {
    const bool hadMembers = hasMembers_.back();
    hasMembers_.pop_back();
    // A container that got no members closes on the same line, as {} or [].
    if (hadMembers) {
        text_ += '\n';
        text_.append(2 * hasMembers_.size(), ' ');
    }
    text_ += bracket;
    // Closing the outermost container ends the document with a newline.
    if (hasMembers_.empty()) text_ += '\n';
}

void JsonWriter::beginObject() { open('{'); }
void JsonWriter::endObject() { close('}'); }
void JsonWriter::beginArray() { open('['); }
void JsonWriter::endArray() { close(']'); }

JsonWriter& JsonWriter::key(std::string_view name) {
    beforeValue();
    appendEscaped(text_, name);
    text_ += ": ";
    afterKey_ = true;
    return *this;
}

void JsonWriter::value(std::string_view text) {
    beforeValue();
    appendEscaped(text_, text);
}

void JsonWriter::value(double number) {
    beforeValue();
    // JSON has no NaN or infinity, so those are written as null.
    text_ += std::isfinite(number) ? shortestText(number) : "null";
}

void JsonWriter::value(std::int64_t number) {
    beforeValue();
    text_ += std::to_string(number);
}

void JsonWriter::value(std::uint64_t number) {
    beforeValue();
    text_ += std::to_string(number);
}

void JsonWriter::value(bool flag) {
    beforeValue();
    text_ += flag ? "true" : "false";
}

}  // namespace geoidbatch
