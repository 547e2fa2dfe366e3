#pragma once

// A small JSON document value with its own reader and writer. It carries the
// preset file form, so the writer's text (member order, separators, number
// format, indentation) is fixed to the character.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace json {

class JSON;

// Escapes backspace, tab, line feed, form feed, carriage return, double quote
// and backslash; every other byte is copied unchanged.
std::string json_escape(const std::string& text);

class JSON {
public:
    enum class Class : std::int32_t {
        Null = 0,
        Object = 1,
        Array = 2,
        String = 3,
        Floating = 4,
        Integral = 5,
        Boolean = 6,
    };

    using ObjectMap = std::map<std::string, JSON>;
    using ArrayDeque = std::deque<JSON>;

    JSON() noexcept = default;
    JSON(const JSON& other);
    JSON(JSON&& other) noexcept;
    ~JSON();

    JSON(const char* s);
    JSON(const std::string& s);
    template <typename T>
        requires std::same_as<T, bool>
    JSON(T b) : m_kind(Class::Boolean) { m_data.b = b; }
    template <typename T>
        requires(std::integral<T> && !std::same_as<T, bool>)
    JSON(T i) : m_kind(Class::Integral) { m_data.i = static_cast<std::int64_t>(i); }
    template <typename T>
        requires std::floating_point<T>
    JSON(T f) : m_kind(Class::Floating) { m_data.f = static_cast<double>(f); }

    // An empty value of the given kind (empty object, array or string, zero, false).
    static JSON Make(Class kind);

    // Parses the value at the start of `text`; anything after it is ignored.
    // Problems are written to std::cerr, one line each, and never thrown;
    // nesting deeper than 256 objects or arrays is cut off with a message.
    static JSON Load(const std::string& text);
    // As Load; each message also goes, as one line without its line feed, into
    // `errors`, so a caller learns of them without touching the error stream.
    static JSON Load(const std::string& text, std::vector<std::string>& errors);

    JSON& operator=(const JSON& other);
    JSON& operator=(JSON&& other) noexcept;
    JSON& operator=(const char* s);
    JSON& operator=(const std::string& s);
    template <typename T>
        requires std::same_as<T, bool>
    JSON& operator=(T b) { set_kind(Class::Boolean); m_data.b = b; return *this; }
    template <typename T>
        requires(std::integral<T> && !std::same_as<T, bool>)
    JSON& operator=(T i) { set_kind(Class::Integral); m_data.i = static_cast<std::int64_t>(i); return *this; }
    template <typename T>
        requires std::floating_point<T>
    JSON& operator=(T f) { set_kind(Class::Floating); m_data.f = static_cast<double>(f); return *this; }

    // Member access; a value that is not an object becomes an empty object
    // first, and a missing key is inserted as null.
    JSON& operator[](const std::string& key);
    // Element access; a value that is not an array becomes an empty array
    // first, and the array grows with nulls up to `index`.
    JSON& operator[](std::size_t index);

    // Read-only access that never changes the value: a missing member or
    // element, or a value of the wrong kind, gives a null value.
    const JSON& at(const std::string& key) const;
    const JSON& at(std::size_t index) const;
    bool hasKey(const std::string& key) const;
    // The members of an object in key order; empty for other kinds.
    const ObjectMap& members() const;
    // Members of an object or elements of an array; 0 for other kinds.
    std::size_t size() const;

    // Appending turns a value that is not an array into an empty array first.
    void append(float f);
    void append(double f);
    void append(bool b);
    template <typename T>
        requires(std::integral<T> && !std::same_as<T, bool>)
    void append(T i) { append(JSON(i)); }
    void append(const JSON& value);
    void append(JSON&& value);

    Class JSONType() const { return m_kind; }
    bool IsNull() const { return m_kind == Class::Null; }

    // Strict readers: each reads only its own kind; any other kind gives the
    // empty string, 0 or false and clears `ok`.
    std::string ToString() const;
    std::string ToString(bool& ok) const;  // the escaped text
    double ToFloat() const;
    double ToFloat(bool& ok) const;
    std::int64_t ToInt() const;
    std::int64_t ToInt(bool& ok) const;
    bool ToBool() const;
    bool ToBool(bool& ok) const;

    // Lenient number readers for hand-edited documents: a whole number reads
    // as a float, and a float reads as an integer truncated toward zero.
    // Non-numbers, NaN and floats outside the 64-bit range give 0 and clear `ok`.
    double ToFloatLenient() const;
    double ToFloatLenient(bool& ok) const;
    std::int64_t ToIntLenient() const;
    std::int64_t ToIntLenient(bool& ok) const;

    // Text form: objects one member per line indented by `tab` repeated
    // `depth` times, arrays on one line, floats with six decimals. A float
    // that is not finite has no JSON form and is written null.
    std::string dump(int depth = 1, std::string tab = "  ") const;

private:
    // Frees an object, array or string payload; the caller sets the kind.
    void ClearInternal();
    void set_kind(Class kind);

    union Payload {
        ObjectMap* map;
        ArrayDeque* list;
        std::string* string;
        double f;
        std::int64_t i;
        bool b;
    };

    Payload m_data{.map = nullptr};
    Class m_kind = Class::Null;
};

}  // namespace json
