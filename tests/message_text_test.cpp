// What messages make of the bytes they carry, and the guess they offer for a mistyped
// name: tables of text in and text out.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/nearest_name.h"
#include "common/printable_text.h"

namespace {

using namespace geoidbatch;

TEST(PrintableText, ControlsAndBytesThatAreNotUtf8AreEscaped) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"plain C:\\dir \"quoted\"", "plain C:\\dir \"quoted\""},
        {std::string("a\0b", 3), "a\\x00b"},
        {"\x1b[31mred\x7f\t\r\n", "\\x1b[31mred\\x7f\\t\\r\\n"},
        {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},  // é € and an emoji
        {"\xc2\x9b"
         "2J \xc2\xa0",
         "\\xc2\\x9b"
         "2J \xc2\xa0"},  // a C1 control; a no-break space is not one
        {"\xff\xfe", "\\xff\\xfe"},
        {"\xc0\xaf \xe0\x80\xaf", "\\xc0\\xaf \\xe0\\x80\\xaf"},  // overlong forms of '/'
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},                      // a surrogate
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},             // beyond U+10FFFF
        {"\xe2\x82", "\\xe2\\x82"},                               // a sequence cut short
        {"\xe2\x82x", "\\xe2\\x82x"},
    };
    for (const auto& c : cases) EXPECT_EQ(printableText(c.in), c.out) << c.out;
}

TEST(NearestName, OffersANameOnlyWhenItIsNear) {
    const std::vector<std::string> names = {"quiet", "only", "output", "west-positive", "grid", "grids", "help"};
    const struct {
        const char* word;
        const char* nearest;
    } cases[] = {
        {"qiet", "quiet"},   // a letter dropped
        {"qiuet", "quiet"},  // two neighbours swapped count as one edit
        {"west-postive", "west-positive"},
        {"gird", "grid"},  // nearer than grids
        {"onyl", "only"},
        {"bogus", ""},
        {"ot", ""},  // a short word allows no edit
        {"outputs-all", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(nearestName(c.word, names), c.nearest) << c.word;
}

}  // namespace
