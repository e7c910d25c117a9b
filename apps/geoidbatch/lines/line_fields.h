#pragma once
// The fields of a text line: separated by blanks and tabs, or by one delimiter character
// (comma, semicolon, tab) with fields in double quotes read as RFC 4180 says ("" stands
// for one quote inside a quoted field; a delimiter inside quotes is text). A line here is
// one line of text: a quoted field does not continue past the line's end.
//
// Nothing here allocates except fieldText(), and only for a quoted field that holds "".

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace geoidbatch {

enum class Delimiter : std::uint8_t {
    whitespace,  ///< runs of blanks and tabs; blanks and tabs before the first field are no field
    comma,
    semicolon,
    tab,
};

/// The character that joins an appended field to a line: ',', ';', '\t', or ' ' for
/// whitespace.
char delimiterCharacter(Delimiter delimiter);

/// The delimiter of a line as a person would read it: comma or semicolon, whichever occurs
/// more often outside quotes (comma on a tie), where commas that are all decimal commas
/// of numbers between semicolons or blanks ("48,846;2,346") do not count; failing both,
/// tab when splitting at tabs gives other fields than splitting at blanks and tabs (a
/// field holding a blank, or an empty field), unless a field between tabs holds numbers
/// apart by blanks (columns aligned with both); else whitespace.
Delimiter detectDelimiter(std::string_view line);

/// Whether the line is a comment: empty, only blanks and tabs, or its first other
/// character is '#'.
bool isCommentLine(std::string_view line);

/// One field of a line as it stands in the text, quotes included.
struct Field {
    std::string_view raw;
    bool quoted = false;
    bool unterminated = false;  ///< a quote opened and the line ended before it closed
};

/// Reads the fields of `line` one after the other.
class FieldCursor {
public:
    FieldCursor(std::string_view line, Delimiter delimiter) : line_(line), delimiter_(delimiter) {}

    /// The next field; false when the line holds no more.
    bool next(Field& field) {
        if (delimiter_ != Delimiter::whitespace) return nextDelimited(field);
        // Blank-separated fields, the common case, inline.
        const std::size_t size = line_.size();
        std::size_t at = position_;
        while (at < size && (line_[at] == ' ' || line_[at] == '\t')) ++at;
        if (at == size) return false;
        const std::size_t start = at;
        while (at < size && line_[at] != ' ' && line_[at] != '\t') ++at;
        field = Field{line_.substr(start, at - start), false, false};
        position_ = at;
        return true;
    }

    /// The text after the fields read so far.
    std::string_view rest() const { return line_.substr(position_); }

private:
    bool nextDelimited(Field& field);

    std::string_view line_;
    std::size_t position_ = 0;
    bool done_ = false;
    Delimiter delimiter_;
};

/// A field's text: for a quoted field, what stands between the quotes with each "" read
/// as one quote, followed by anything after the closing quote; otherwise the text itself.
/// Blanks and tabs around it are dropped either way. `scratch` holds the text when it had
/// to be rewritten.
std::string_view quotedFieldText(const Field& field, std::string& scratch);  // fieldText's road for quotes
inline std::string_view fieldText(const Field& field, std::string& scratch) {
    if (field.quoted) return quotedFieldText(field, scratch);
    std::string_view text = field.raw;
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

/// The texts of every field of `line`, as fieldText gives them.
std::vector<std::string> fieldTexts(std::string_view line, Delimiter delimiter);

/// A number field's text as the decimal readers take it: where commas do not separate
/// fields, a lone comma is the decimal point ("48,846", as German and French spreadsheets
/// write it), and the text comes back in `scratch` with a point in its place.
std::string_view decimalPointText(std::string_view text, Delimiter delimiter, std::string& scratch);

/// `text` as a field that reads back as `text` on a line of this delimiter: in quotes, with
/// quotes doubled, when it holds the delimiter (a blank or a tab between blanks), a quote,
/// or a line end.
std::string quotedField(std::string_view text, Delimiter delimiter);

}  // namespace geoidbatch
