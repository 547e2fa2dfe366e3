/*
 * Reads, holds and writes JSON document values. Load wraps the text in a Reader, and parse_next
 * picks a parse function by the first character; objects and arrays call back into it, with
 * position, nesting depth and error state shared through the Reader. A parse failure is reported
 * and becomes a null, empty or partial value, so a caller that must know about it passes an error
 * list. A value owns its heap payload, and the kind tag says which union member is live, so tag
 * and payload have to change together. dump walks the finished tree recursively and appends to one
 * string.
 */
#include "model/json.h"

#include <charconv>
#include <cmath>
#include <iostream>
#include <limits>
#include <system_error>
#include <utility>

namespace json {

namespace {

// A preset document is two levels deep; the limit keeps a hostile document
// from exhausting the stack of the recursive reader (and of the recursive
// copy, dump and destruction that would follow).
constexpr int kMaxDepth = 256;

// One shared null that the const at() overloads return by reference for a missing entry. It lives
// until the program ends, so lookups can be chained, as in at("a").at("b"), without a check in
// between.
const JSON& null_value()
{
    static const JSON value;
    return value;
}

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

bool is_hex(char c)
{
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The end of the text is not covered here: parse_number tests for it separately and rejects a
// number that runs up to it.
bool ends_number(char c)
{
    return is_space(c) || c == ',' || c == ']' || c == '}';
}

// Read position and error state of one Load call.
struct Reader {
    // Held by reference, so the text must outlive the Reader.
    const std::string& text;
    std::vector<std::string>* errors = nullptr;
    std::size_t pos = 0;
    int depth = 0;
    // Set once an error has been reported at the end of the text (or the
    // nesting limit has cut the text short): the enclosing constructs then
    // stop quietly instead of each reporting the same truncation.
    bool stopped = false;

    bool at_end() const { return pos >= text.size(); }
    // Valid only while at_end() is false; callers test that first.
    char peek() const { return text[pos]; }
    void skip_space()
    {
        while (!at_end() && is_space(text[pos])) {
            ++pos;
        }
    }
    // substr throws when the start lies past the end, hence the test; a count that reaches too far
    // is simply cut short.
    std::string next(std::size_t count) const { return at_end() ? std::string() : text.substr(pos, count); }

    // One line on the standard error stream: message, offending text, apostrophe.
    void report(const char* message, const std::string& found)
    {
        std::string line = message;
        line += found;
        line += "'";
        emit(line);
        if (at_end()) {
            stopped = true;
        }
    }

    // Reports a truncated text once: the innermost construct prints the line, and the ones around
    // it find `stopped` set and return what they have.
    void report_end(const char* construct)
    {
        if (stopped) {
            return;
        }
        std::string line = "ERROR: ";
        line += construct;
        line += ": Unexpected end of text";
        emit(line);
        stopped = true;
    }

    void emit(std::string line)
    {
        if (errors) {
            errors->push_back(line);
        }
        // Added after the copy into `errors`, so the list holds the bare message while the stream
        // gets a complete line in one write.
        line += '\n';
        std::cerr.write(line.data(), static_cast<std::streamsize>(line.size()));
        std::cerr.flush();
    }
};

// Declared ahead because objects and arrays parse their members through it, while it calls them in
// turn.
JSON parse_next(Reader& r);

// Called with the position on the opening brace. On any error the members read so far are
// returned, unlike parse_array, which drops its elements at a wrong separator.
JSON parse_object(Reader& r)
{
    JSON object = JSON::Make(JSON::Class::Object);
    ++r.pos;
    r.skip_space();
    if (r.at_end()) {
        r.report_end("Object");
        return object;
    }
    if (r.peek() == '}') {
        ++r.pos;
        return object;
    }
    for (;;) {
        // ToString gives the escaped form, so a key is stored as it will be written: the document
        // key "a\"b" is kept with its backslash, and dump_into adds no escaping of its own. A key
        // that is not a string is not rejected here; it reads as an empty key.
        const std::string key = parse_next(r).ToString();
        r.skip_space();
        if (r.at_end()) {
            r.report_end("Object");
            return object;
        }
        if (r.peek() != ':') {
            r.report("Error: Object: Expected colon, found '", std::string(1, r.peek()));
            return object;
        }
        ++r.pos;
        r.skip_space();
        if (r.at_end()) {
            r.report_end("Object");
            return object;
        }
        // A repeated key overwrites the earlier member, so the last one wins. A value that failed
        // to parse is stored as null.
        object[key] = parse_next(r);
        r.skip_space();
        if (r.at_end()) {
            r.report_end("Object");
            return object;
        }
        if (r.peek() == ',') {
            ++r.pos;
            continue;
        }
        if (r.peek() == '}') {
            ++r.pos;
            return object;
        }
        r.report("ERROR: Object: Expected comma, found '", std::string(1, r.peek()));
        return object;
    }
}

// Called with the position on the opening bracket. The separator after each element decides
// whether to go on, finish or give up.
JSON parse_array(Reader& r)
{
    JSON array = JSON::Make(JSON::Class::Array);
    ++r.pos;
    r.skip_space();
    if (r.at_end()) {
        r.report_end("Array");
        return array;
    }
    if (r.peek() == ']') {
        ++r.pos;
        return array;
    }
    for (;;) {
        array.append(parse_next(r));
        r.skip_space();
        if (r.at_end()) {
            // Keep what was read: a truncated file loses only its tail.
            r.report_end("Array");
            return array;
        }
        if (r.peek() == ',') {
            ++r.pos;
            continue;
        }
        if (r.peek() == ']') {
            ++r.pos;
            return array;
        }
        r.report("ERROR: Array: Expected ',' or ']', found '", std::string(1, r.peek()));
        // A wrong separator discards the elements already read: "[1 2]" gives an empty array, with
        // the position left on the 2.
        return JSON::Make(JSON::Class::Array);
    }
}

// Called with the position on the opening quote. Bytes other than a quote or backslash are taken
// over unchanged, line feeds included, and an unterminated string keeps what was read.
JSON parse_string(Reader& r)
{
    std::string value;
    ++r.pos;
    while (!r.at_end()) {
        const char c = r.peek();
        ++r.pos;
        if (c == '"') {
            return JSON(value);
        }
        if (c != '\\') {
            value += c;
            continue;
        }
        // The text ends right after a backslash; leaving the loop leads to the truncation report
        // below.
        if (r.at_end()) {
            break;
        }
        const char e = r.peek();
        ++r.pos;
        switch (e) {
        case '"': value += '"'; break;
        case '/': value += '/'; break;
        case 'b': value += '\b'; break;
        case 'f': value += '\f'; break;
        case 'n': value += '\n'; break;
        case 'r': value += '\r'; break;
        case 't': value += '\t'; break;
        case 'u': {
            // Kept as written: the six characters go into the string undecoded.
            value += "\\u";
            for (int k = 0; k < 4; ++k) {
                if (r.at_end()) {
                    r.report_end("String");
                    return JSON(value);
                }
                const char h = r.peek();
                // The offending character is not consumed, and the text collected so far is
                // dropped in favour of an empty string.
                if (!is_hex(h)) {
                    r.report("ERROR: String: Expected hex character in unicode escape, found '", std::string(1, h));
                    return JSON(std::string());
                }
                value += h;
                ++r.pos;
            }
            break;
        }
        // A doubled backslash has no case of its own and ends up here, which yields the single
        // backslash it stands for.
        default:
            value += '\\';
            break;
        }
    }
    r.report_end("String");
    return JSON(value);
}

// Collects the characters first and validates them afterwards, so a message can show the whole
// token. A number with neither point nor exponent becomes Integral, any other Floating: "-1.5e3,"
// splits into mantissa "-1.5" and exponent "3" and gives -1500.0, and "12e2," gives the float
// 1200.0.
JSON parse_number(Reader& r)
{
    const std::size_t start = r.pos;
    bool floating = false;
    while (!r.at_end()) {
        const char c = r.peek();
        if (c == '.') {
            // Signs and points are accepted at any place here; the check on the mantissa further
            // down rejects forms such as "1-2" or "1.2.3".
            floating = true;
        } else if (c != '-' && !is_digit(c)) {
            break;
        }
        ++r.pos;
    }
    const std::string mantissa = r.text.substr(start, r.pos - start);

    bool has_exponent = false;
    std::string exponent;
    if (!r.at_end() && (r.peek() == 'e' || r.peek() == 'E')) {
        has_exponent = true;
        ++r.pos;
        if (!r.at_end() && r.peek() == '-') {
            exponent += '-';
            ++r.pos;
        }
        while (!r.at_end() && !ends_number(r.peek())) {
            const char c = r.peek();
            if (!is_digit(c)) {
                r.report("ERROR: Number: Expected a number for exponent, found '", std::string(1, c));
                return JSON();
            }
            exponent += c;
            ++r.pos;
        }
    }
    if (r.at_end()) {
        // The end of the text is no valid terminator; there is no character to show.
        r.report("ERROR: Number: unexpected character '", std::string());
        return JSON();
    }
    if (!ends_number(r.peek())) {
        r.report("ERROR: Number: unexpected character '", std::string(1, r.peek()));
        return JSON();
    }
    // Taken before any conversion so that the error messages below can quote the number with its
    // exponent.
    const std::string written = r.text.substr(start, r.pos - start);

    // Mantissa: one optional leading minus, then digits with at most one
    // decimal point, at least one digit in all.
    std::size_t digits = 0;
    std::size_t points = 0;
    bool well_formed = true;
    for (std::size_t k = 0; k < mantissa.size(); ++k) {
        const char c = mantissa[k];
        if (c == '-') {
            well_formed = well_formed && k == 0;
        } else if (c == '.') {
            ++points;
        } else {
            // The scan above let through only minus signs, points and digits, so whatever remains
            // is a digit.
            ++digits;
        }
    }
    if (!well_formed || digits == 0 || points > 1) {
        r.report("ERROR: Number: Malformed number, found '", written);
        return JSON();
    }

    long long exp = 0;
    if (has_exponent) {
        // Index of the first exponent digit. An exponent that is empty or only a minus sign has a
        // size equal to it and is rejected, since from_chars would have nothing to read.
        const std::size_t first = exponent.starts_with('-') ? 1 : 0;
        if (exponent.size() == first) {
            r.report("ERROR: Number: Expected a number for exponent, found '", std::string(1, r.peek()));
            return JSON();
        }
        // Only digits are left, so the one failure is overflow; any exponent
        // this large already gives zero or infinity.
        const auto res = std::from_chars(exponent.data(), exponent.data() + exponent.size(), exp);
        if (res.ec != std::errc()) {
            exp = first ? -100000 : 100000;
        }
    }

    const char* begin = mantissa.data();
    const char* end = begin + mantissa.size();
    double value = 0.0;
    if (floating) {
        // std::from_chars ignores the locale, so the decimal separator is a point whatever the
        // host has set.
        const auto res = std::from_chars(begin, end, value, std::chars_format::fixed);
        if (res.ec != std::errc() || res.ptr != end) {
            r.report("ERROR: Number: Value out of range, found '", written);
            return JSON();
        }
        if (!has_exponent) {
            return JSON(value);
        }
    } else {
        std::int64_t whole = 0;
        // A whole number outside the signed 64-bit range is reported and read as null; it does not
        // fall back to a float. 9223372036854775807 is the largest accepted.
        const auto res = std::from_chars(begin, end, whole);
        if (res.ec != std::errc() || res.ptr != end) {
            r.report("ERROR: Number: Value out of range, found '", written);
            return JSON();
        }
        if (!has_exponent) {
            return JSON(whole);
        }
        value = static_cast<double>(whole);
    }
    // Zero is left out because zero times an infinite power is NaN: "0e400" has to stay 0 instead
    // of failing the finite check below.
    if (value != 0.0) {
        value = value * std::pow(10.0, static_cast<double>(exp));
    }
    // Catches overflow such as "1e400". A result too small for a double becomes 0 without a
    // message.
    if (!std::isfinite(value)) {
        r.report("ERROR: Number: Value out of range, found '", written);
        return JSON();
    }
    return JSON(value);
}

JSON parse_bool(Reader& r)
{
    // Only these four characters are compared, and compare copes with a shorter rest of the text.
    // Whatever follows the word is left for the enclosing construct to judge.
    if (r.text.compare(r.pos, 4, "true") == 0) {
        r.pos += 4;
        return JSON(true);
    }
    if (r.text.compare(r.pos, 5, "false") == 0) {
        r.pos += 5;
        return JSON(false);
    }
    r.report("ERROR: Bool: Expected 'true' or 'false', found '", r.next(5));
    return JSON();
}

// Returns null on success and failure alike; only the report and the unmoved position tell them
// apart.
JSON parse_null(Reader& r)
{
    if (r.text.compare(r.pos, 4, "null") != 0) {
        r.report("ERROR: Null: Expected 'null', found '", r.next(4));
    } else {
        r.pos += 4;
    }
    return JSON();
}

// Skips leading space and dispatches on the first character. After a successful parse the position
// is just past the value; after most errors it stays at the offending character, which the caller
// then examines.
JSON parse_next(Reader& r)
{
    r.skip_space();
    if (r.at_end()) {
        r.report_end("Parse");
        return JSON();
    }
    const char c = r.peek();
    if (c == '{' || c == '[') {
        // `depth` counts the containers already open, so 256 nested ones are read and the 257th is
        // cut off.
        if (r.depth >= kMaxDepth) {
            const std::string message =
                "ERROR: Parse: Nesting deeper than " + std::to_string(kMaxDepth) + " levels, found '";
            r.report(message.c_str(), std::string(1, c));
            // Nothing below this point can be read sensibly; unwind quietly.
            r.pos = r.text.size();
            r.stopped = true;
            return JSON();
        }
        ++r.depth;
        JSON value = c == '{' ? parse_object(r) : parse_array(r);
        --r.depth;
        return value;
    }
    if (c == '"') {
        return parse_string(r);
    }
    if (c == '-' || is_digit(c)) {
        return parse_number(r);
    }
    if (c == 't' || c == 'f') {
        return parse_bool(r);
    }
    if (c == 'n') {
        return parse_null(r);
    }
    // The character is not skipped, so a stray one inside an array is reported here and then again
    // as a wrong separator.
    r.report("ERROR: Parse: Unknown starting character '", std::string(1, c));
    return JSON();
}

void append_double(std::string& out, double value)
{
    // Six fixed decimals, independent of the process locale (a host may set
    // one with a decimal comma, which would break the document).
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    // Room for the longest fixed form: the largest double has 309 digits before the point, and
    // sign, point and six decimals bring it to 317 characters.
    char buffer[400];
    // The decimals are written even for whole values, so 2.0 becomes "2.000000" and reads back as
    // a float, not an integer. Anything below the sixth decimal is lost.
    const auto res = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
    out.append(buffer, res.ptr);
}

// Declared here for JSON::dump; the definition stands in the second unnamed namespace below, which
// is the same namespace within this source file.
void dump_into(const JSON& value, std::string& out, int depth, const std::string& tab);

}  // namespace

std::string json_escape(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        default: out += c; break;
        }
    }
    return out;
}

// Deep copy: the map or deque copies its elements through this same constructor, so the recursion
// goes as deep as the document. The number and boolean kinds just copy the union.
JSON::JSON(const JSON& other) : m_kind(other.m_kind)
{
    switch (other.m_kind) {
    case Class::Object: m_data.map = new ObjectMap(*other.m_data.map); break;
    case Class::Array: m_data.list = new ArrayDeque(*other.m_data.list); break;
    case Class::String: m_data.string = new std::string(*other.m_data.string); break;
    default: m_data = other.m_data; break;
    }
}

// Takes over the payload pointer and leaves `other` a valid null, so its destructor has nothing to
// free.
JSON::JSON(JSON&& other) noexcept : m_data(other.m_data), m_kind(other.m_kind)
{
    other.m_kind = Class::Null;
    other.m_data.map = nullptr;
}

JSON::~JSON()
{
    ClearInternal();
}

// `s` must point to a terminated string; a null pointer cannot initialise a std::string.
JSON::JSON(const char* s) : m_kind(Class::String)
{
    m_data.string = new std::string(s);
}

JSON::JSON(const std::string& s) : m_kind(Class::String)
{
    m_data.string = new std::string(s);
}

JSON JSON::Make(Class kind)
{
    JSON value;
    value.set_kind(kind);
    return value;
}

JSON JSON::Load(const std::string& text)
{
    Reader reader{text};
    return parse_next(reader);
}

JSON JSON::Load(const std::string& text, std::vector<std::string>& errors)
{
    Reader reader{text, &errors};
    return parse_next(reader);
}

JSON& JSON::operator=(const JSON& other)
{
    if (this != &other) {
        // The copy is finished before the old payload goes, so assigning a part of a value to the
        // value itself works, and a failed allocation leaves it unchanged.
        JSON copy(other);
        *this = std::move(copy);
    }
    return *this;
}

JSON& JSON::operator=(JSON&& other) noexcept
{
    // Without this test a self-move would free the payload it is about to take over.
    if (this != &other) {
        ClearInternal();
        m_data = other.m_data;
        m_kind = other.m_kind;
        other.m_kind = Class::Null;
        other.m_data.map = nullptr;
    }
    return *this;
}

JSON& JSON::operator=(const char* s)
{
    // The temporary string is complete before anything changes, so `s` may point into this value's
    // own text.
    return *this = std::string(s);
}

JSON& JSON::operator=(const std::string& s)
{
    if (m_kind == Class::String) {
        *m_data.string = s;
    } else {
        // Copy before clearing: `s` may live inside this value.
        auto* copy = new std::string(s);
        ClearInternal();
        m_kind = Class::String;
        m_data.string = copy;
    }
    return *this;
}

// The returned reference stays valid while further keys are added, because std::map does not move
// its nodes; it ends when the value changes kind or the member is destroyed.
JSON& JSON::operator[](const std::string& key)
{
    if (m_kind != Class::Object) {
        // The key may live inside this value; keep it alive across the reset.
        const std::string k = key;
        set_kind(Class::Object);
        return (*m_data.map)[k];
    }
    return (*m_data.map)[key];
}

JSON& JSON::operator[](std::size_t index)
{
    set_kind(Class::Array);
    // Index 5 on an array of two elements resizes it to six, with elements 2 to 5 null. Growing a
    // deque at its end keeps references to existing elements valid.
    if (index >= m_data.list->size()) {
        m_data.list->resize(index + 1);
    }
    return (*m_data.list)[index];
}

const JSON& JSON::at(const std::string& key) const
{
    if (m_kind != Class::Object) {
        return null_value();
    }
    const auto it = m_data.map->find(key);
    return it == m_data.map->end() ? null_value() : it->second;
}

const JSON& JSON::at(std::size_t index) const
{
    if (m_kind != Class::Array || index >= m_data.list->size()) {
        return null_value();
    }
    return (*m_data.list)[index];
}

bool JSON::hasKey(const std::string& key) const
{
    return m_kind == Class::Object && m_data.map->count(key) != 0;
}

std::size_t JSON::size() const
{
    switch (m_kind) {
    case Class::Object: return m_data.map->size();
    case Class::Array: return m_data.list->size();
    default: return 0;
    }
}

void JSON::append(float f)
{
    append(JSON(static_cast<double>(f)));
}

void JSON::append(double f)
{
    append(JSON(f));
}

void JSON::append(bool b)
{
    append(JSON(b));
}

void JSON::append(const JSON& value)
{
    // The copy is made before the array changes, so a value can be appended to itself; the new
    // element then holds the earlier contents.
    append(JSON(value));
}

void JSON::append(JSON&& value)
{
    if (m_kind != Class::Array) {
        // `value` may be a part of this value; take it out before the reset.
        JSON keep(std::move(value));
        set_kind(Class::Array);
        m_data.list->push_back(std::move(keep));
        return;
    }
    m_data.list->push_back(std::move(value));
}

std::string JSON::ToString() const
{
    bool ok = false;
    return ToString(ok);
}

// Gives the escaped text, not the stored one: a stored a"b comes back with a backslash before the
// quote. parse_object uses this for its keys and dump_into for string values, so neither may
// escape again.
std::string JSON::ToString(bool& ok) const
{
    ok = m_kind == Class::String;
    return ok ? json_escape(*m_data.string) : std::string();
}

double JSON::ToFloat() const
{
    bool ok = false;
    return ToFloat(ok);
}

double JSON::ToFloat(bool& ok) const
{
    ok = m_kind == Class::Floating;
    // The kind is tested before the union member is read, because only the member matching the
    // kind holds a meaningful value.
    return ok ? m_data.f : 0.0;
}

std::int64_t JSON::ToInt() const
{
    bool ok = false;
    return ToInt(ok);
}

std::int64_t JSON::ToInt(bool& ok) const
{
    ok = m_kind == Class::Integral;
    return ok ? m_data.i : 0;
}

bool JSON::ToBool() const
{
    bool ok = false;
    return ToBool(ok);
}

bool JSON::ToBool(bool& ok) const
{
    ok = m_kind == Class::Boolean;
    return ok ? m_data.b : false;
}

double JSON::ToFloatLenient() const
{
    bool ok = false;
    return ToFloatLenient(ok);
}

double JSON::ToFloatLenient(bool& ok) const
{
    ok = true;
    if (m_kind == Class::Floating) {
        return m_data.f;
    }
    if (m_kind == Class::Integral) {
        // Whole numbers beyond 2^53 in magnitude may be rounded here, as a double cannot hold them
        // all.
        return static_cast<double>(m_data.i);
    }
    ok = false;
    return 0.0;
}

std::int64_t JSON::ToIntLenient() const
{
    bool ok = false;
    return ToIntLenient(ok);
}

std::int64_t JSON::ToIntLenient(bool& ok) const
{
    ok = true;
    if (m_kind == Class::Integral) {
        return m_data.i;
    }
    // -2^63 is exact as a double, 2^63 is the first value past the range.
    constexpr double lowest = -9223372036854775808.0;
    // The range is tested before the cast because converting an unrepresentable value is
    // undefined. NaN fails both comparisons and so ends in the failure branch; -2.9 passes and
    // gives -2.
    if (m_kind == Class::Floating && m_data.f >= lowest && m_data.f < -lowest) {
        return static_cast<std::int64_t>(m_data.f);
    }
    ok = false;
    return 0;
}

// `depth` is the indentation of the outermost object's members, counted in tabs; its default of 1
// puts the outer closing brace at the left margin.
std::string JSON::dump(int depth, std::string tab) const
{
    std::string out;
    dump_into(*this, out, depth, tab);
    return out;
}

const JSON::ObjectMap& JSON::members() const
{
    // Shared by all values that are not objects, so a reference can be returned without allocating
    // or changing anything.
    static const ObjectMap empty;
    return m_kind == Class::Object ? *m_data.map : empty;
}

void JSON::ClearInternal()
{
    switch (m_kind) {
    case Class::Object: delete m_data.map; break;
    case Class::Array: delete m_data.list; break;
    case Class::String: delete m_data.string; break;
    default: break;
    }
    // Clearing the pointer matters while the old kind is still set: should a following allocation
    // throw, the destructor deletes a null pointer instead of the freed payload.
    m_data.map = nullptr;
}

void JSON::set_kind(Class kind)
{
    // Keeping the contents when the kind already fits is what lets operator[] call this on every
    // access without emptying the array. Callers that want a fresh value cannot rely on it for
    // that.
    if (kind == m_kind) {
        return;
    }
    ClearInternal();
    m_kind = kind;
    switch (kind) {
    case Class::Object: m_data.map = new ObjectMap(); break;
    case Class::Array: m_data.list = new ArrayDeque(); break;
    case Class::String: m_data.string = new std::string(); break;
    case Class::Floating: m_data.f = 0.0; break;
    case Class::Integral: m_data.i = 0; break;
    case Class::Boolean: m_data.b = false; break;
    case Class::Null: break;
    }
}

namespace {

// Appends the text of `value` to `out`. The simple kinds and arrays return from within the switch,
// and only objects go on to the indented part below it.
void dump_into(const JSON& value, std::string& out, int depth, const std::string& tab)
{
    switch (value.JSONType()) {
    case JSON::Class::Null:
        out += "null";
        return;
    case JSON::Class::Boolean:
        out += value.ToBool() ? "true" : "false";
        return;
    case JSON::Class::Integral: {
        // The longest 64-bit integer, -9223372036854775808, takes 20 characters.
        char buffer[24];
        const auto res = std::to_chars(buffer, buffer + sizeof buffer, value.ToInt());
        out.append(buffer, res.ptr);
        return;
    }
    case JSON::Class::Floating:
        append_double(out, value.ToFloat());
        return;
    case JSON::Class::String:
        out += '"';
        out += value.ToString();
        out += '"';
        return;
    case JSON::Class::Array: {
        out += '[';
        for (std::size_t k = 0; k < value.size(); ++k) {
            if (k != 0) {
                out += ", ";
            }
            // Arrays add a level although they stay on one line, so the members of an object
            // inside an array are indented one tab further than the array's depth alone would
            // give.
            dump_into(value.at(k), out, depth + 1, tab);
        }
        out += ']';
        return;
    }
    case JSON::Class::Object:
        break;
    }

    std::string pad;
    for (int k = 0; k < depth; ++k) {
        pad += tab;
    }
    out += "{\n";
    bool first = true;
    // The map iterates in key order, so the output does not depend on the order in which members
    // were added or read.
    for (const auto& [key, member] : value.members()) {
        if (!first) {
            out += ",\n";
        }
        first = false;
        out += pad;
        out += '"';
        // Written as stored, without escaping; keys that came through parse_object are already in
        // escaped form.
        out += key;
        out += "\" : ";
        dump_into(member, out, depth + 1, tab);
    }
    // Ends the last member's line. An empty object has none, so it comes out with a blank line
    // between its braces.
    out += '\n';
    // The second argument is a start position, not a count: the brace gets the padding minus its
    // first two characters, one level with the default tab. At depth 2 the four spaces shrink to
    // two. The limit is needed because append throws when the start lies past the end of a shorter
    // padding.
    out.append(pad, pad.size() < 2 ? pad.size() : 2);
    out += '}';
}

}  // namespace

}  // namespace json
