#pragma once
// A small JSON writer: objects and arrays nested as they are opened, two-space indents,
// strings escaped, doubles in their shortest form that reads back to the same bits
// (null for NaN and infinities, which JSON cannot hold).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace geoidbatch {

/// The shortest decimal that reads back as `value` ("0.25", "-109.5", "1e-07").
std::string shortestText(double value);
/// The same for a single-precision value.
std::string shortestText(float value);

class JsonWriter {
public:
    /// Members of an object are named by key() first; elements of an array are not.
    void beginObject();
    void endObject();
    void beginArray();
    void endArray();
    JsonWriter& key(std::string_view name);
    void value(std::string_view text);
    void value(const char* text) { value(std::string_view(text)); }
    void value(double number);
    void value(std::int64_t number);
    void value(std::uint64_t number);
    void value(int number) { value(std::int64_t{number}); }
    void value(bool flag);

    /// The document so far; complete once every object and array is ended.
    const std::string& text() const { return text_; }

private:
    void beforeValue();
    void open(char bracket);
    void close(char bracket);

    std::string text_;
    std::vector<bool> hasMembers_;
    bool afterKey_ = false;
};

}  // namespace geoidbatch
