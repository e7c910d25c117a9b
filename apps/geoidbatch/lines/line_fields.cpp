/*
 * Splits a line into fields and guesses its delimiter. FieldCursor walks a line field by field,
 * handling blanks inline and the other delimiters through nextDelimited. fieldText and
 * quotedFieldText then drop surrounding blanks and undo quoting, using a caller's scratch string
 * only when the text must be rewritten. detectDelimiter compares how fieldTexts splits a line
 * under different delimiters, with help from the anonymous namespace's counters and number tests.
 * decimalPointText and quotedField serve reading number fields and writing fields back.
 */
#include "lines/line_fields.h"

#include <algorithm>
#include <vector>

#include "text/decimal_text.h"

namespace geoidbatch {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

// Counts `c` outside double quotes.
std::size_t countOutsideQuotes(std::string_view line, char c) {
    std::size_t count = 0;
    bool quoted = false;
    for (const char k : line) {
        // A doubled quote inside quotes flips the state twice, so the quoted span and the count
        // stay right.
        if (k == '"')
            quoted = !quoted;
        else if (k == c && !quoted)
            ++count;
    }
    return count;
}

// Whether every blank-separated word of `text` is a decimal number.
bool allNumbers(std::string_view text) {
    FieldCursor cursor(text, Delimiter::whitespace);
    Field word;
    while (cursor.next(word)) {
        const DecimalParse parse = parseDecimal(word.raw.data(), word.raw.data() + word.raw.size());
        // The whole word must be read as the number: a word with anything after its digits fails.
        if (!parse.isNumber || parse.end != word.raw.data() + word.raw.size()) return false;
    }
    return true;
}

// Whether `text` is a number written with a decimal comma: an optional sign, digits, one
// comma, digits ("48,846", "-0,5").
bool isDecimalCommaNumber(std::string_view text) {
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
    const std::size_t comma = text.find(',');
    // Exactly one comma with digits on both sides: ",5" and "5," fail here, and "1,2,3" fails in
    // the loop at its second comma.
    if (comma == 0 || comma == std::string_view::npos || comma + 1 == text.size()) return false;
    for (std::size_t k = 0; k < text.size(); ++k) {
        if (k != comma && (text[k] < '0' || text[k] > '9')) return false;
    }
    return true;
}

// Whether `line`, cut at `delimiter`, has two fields or more and every comma in it is the
// decimal comma of a number: then commas do not separate its fields.
bool commasAreDecimal(std::string_view line, Delimiter delimiter) {
    const std::vector<std::string> fields = fieldTexts(line, delimiter);
    // A single field gives no sign that its commas are not separators.
    if (fields.size() < 2) return false;
    return std::all_of(fields.begin(), fields.end(), [](const std::string& field) {
        return field.find(',') == std::string::npos || isDecimalCommaNumber(field);
    });
}

}  // namespace

char delimiterCharacter(Delimiter delimiter) {
    switch (delimiter) {
    case Delimiter::comma: return ',';
    case Delimiter::semicolon: return ';';
    case Delimiter::tab: return '\t';
    case Delimiter::whitespace: break;
    }
    return ' ';
}

Delimiter detectDelimiter(std::string_view line) {
    std::size_t commas = countOutsideQuotes(line, ',');
    const std::size_t semicolons = countOutsideQuotes(line, ';');
    // For "48,846;2,346" both fields are decimal-comma numbers, so the commas are dropped and the
    // one semicolon decides.
    if (commas > 0 && commasAreDecimal(line, semicolons > 0 ? Delimiter::semicolon : Delimiter::whitespace)) {
        commas = 0;
    }
    // On a tie, as with one comma and one semicolon, comma wins.
    if (commas > 0 || semicolons > 0) return commas >= semicolons ? Delimiter::comma : Delimiter::semicolon;
    if (line.find('\t') == std::string_view::npos) return Delimiter::whitespace;
    const std::vector<std::string> byTabs = fieldTexts(line, Delimiter::tab);
    // When tabs cut the line just as blanks and tabs do, tab brings nothing and whitespace is
    // kept.
    if (byTabs == fieldTexts(line, Delimiter::whitespace)) return Delimiter::whitespace;
    // Numbers apart by blanks within a tab's field are columns aligned with both.
    for (const std::string& field : byTabs) {
        // For "1\t2 3" the tab field "2 3" holds numbers apart by a blank, so the line reads as
        // three blank-separated columns.
        if (field.find(' ') != std::string::npos && allNumbers(field)) return Delimiter::whitespace;
    }
    return Delimiter::tab;
}

bool isCommentLine(std::string_view line) {
    for (const char c : line) {
        if (!isBlank(c)) return c == '#';
    }
    // A line of nothing but blanks and tabs counts as a comment, so it is kept but not read.
    return true;
}

bool FieldCursor::nextDelimited(Field& field) {
    if (done_) return false;
    const std::size_t size = line_.size();
    std::size_t at = position_;
    const char separator = delimiterCharacter(delimiter_);
    const std::size_t start = at;
    std::size_t lead = at;
    while (lead < size && isBlank(line_[lead]) && line_[lead] != separator) ++lead;
    field = Field{};
    if (lead < size && line_[lead] == '"') {
        field.quoted = true;
        at = lead + 1;
        for (;;) {
            while (at < size && line_[at] != '"') ++at;
            if (at == size) {
                field.unterminated = true;
                break;
            }
            // A doubled quote is text inside the field, not its close.
            if (at + 1 < size && line_[at + 1] == '"') {
                at += 2;
                continue;
            }
            ++at;
            break;
        }
    }
    while (at < size && line_[at] != separator) ++at;
    field.raw = line_.substr(start, at - start);
    // Only the field reaching the line's end stops the cursor: "a," gives "a" and an empty field,
    // and an empty line gives one empty field, unlike the whitespace path, which gives none.
    if (at == size) {
        done_ = true;
    } else {
        position_ = at + 1;
    }
    return true;
}

std::string_view quotedFieldText(const Field& field, std::string& scratch) {
    const std::string_view raw = trimmed(field.raw);
    // raw starts with the opening quote.
    std::string_view inside = raw.substr(1);
    std::size_t close = 0;
    bool doubled = false;
    for (;;) {
        close = inside.find('"', close);
        // A quote at the last position, or one followed by anything but a quote, closes the field.
        if (close == std::string_view::npos || close + 1 >= inside.size() || inside[close + 1] != '"') break;
        doubled = true;
        close += 2;
    }
    // With no closing quote, the field's text runs to the line's end.
    if (close == std::string_view::npos) close = inside.size();
    const std::string_view after = close < inside.size() ? inside.substr(close + 1) : std::string_view();
    // Without doubled quotes or trailing text, the result is a view into the line itself and
    // nothing is copied.
    if (!doubled && after.empty()) return trimmed(inside.substr(0, close));
    scratch.clear();
    // For "a""b"x the inside is a""b"x, with close at 4 and after "x"; the loop keeps one quote of
    // the pair and the result is a"bx.
    for (std::size_t k = 0; k < close; ++k) {
        scratch += inside[k];
        if (inside[k] == '"') ++k;
    }
    scratch += after;
    return trimmed(scratch);
}

std::vector<std::string> fieldTexts(std::string_view line, Delimiter delimiter) {
    std::vector<std::string> texts;
    FieldCursor cursor(line, delimiter);
    Field field;
    std::string scratch;
    while (cursor.next(field)) texts.emplace_back(fieldText(field, scratch));
    return texts;
}

std::string_view decimalPointText(std::string_view text, Delimiter delimiter, std::string& scratch) {
    // Commas already separate the fields here, so none is taken as a decimal point.
    if (delimiter == Delimiter::comma) return text;
    const std::size_t comma = text.find(',');
    // Two commas or more make no decimal comma: "1,234,5" stays as it is.
    if (comma == std::string_view::npos || text.find(',', comma + 1) != std::string_view::npos) return text;
    scratch.assign(text);
    scratch[comma] = '.';
    return scratch;
}

std::string quotedField(std::string_view text, Delimiter delimiter) {
    std::string special = "\"\r\n";
    if (delimiter == Delimiter::whitespace)
        special += " \t";
    else
        special += delimiterCharacter(delimiter);
    // Quoting is needed only when the text holds the delimiter, a quote or a line end; for
    // example, say "hi" on a comma line becomes "say ""hi""" once wrapped.
    if (text.find_first_of(special) == std::string_view::npos) return std::string(text);
    std::string quoted = "\"";
    for (const char c : text) {
        quoted += c;
        if (c == '"') quoted += '"';
    }
    return quoted + "\"";
}

}  // namespace geoidbatch
