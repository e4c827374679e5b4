/*
 * Reads JSON text in one forward pass over a byte buffer, either into a tree of Values or straight
 * into typed variables, and keeps the first error with its line and column. index_ marks the next
 * unread byte; the parsing steps move it and return false on failure, so callers pass false upward
 * and ask error_value at the end. Containers need a fixed order: a begin step opens one, next_key
 * with member_value_start, or next_element, comes before each value, and end_record consumes the
 * closing bracket and undoes the depth and first_ bookkeeping. read_value recurses through these
 * same steps, while skip_value walks over a value with a stack of its own.
 */
#include "platform/json/json_reader.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/core/utf8.h"
#include "platform/json/json_text.h"

// The control flow below follows serde_json's Deserializer (SliceRead)
// closely, because the error texts and their positions are part of the
// contract: whether an error is reported at the last consumed byte
// (syntax_error) or at the next one (peek_syntax_error), and which bytes
// have been consumed when a decoder error gets its position, decide the
// "line L column C" that callers show.

namespace platform::json {
namespace {

// Takes an int so that the -1 that marks the end of input can be passed in and simply fails the
// test; is_digit relies on the same.
bool is_ws(int c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Returns -1 for a byte that is no hex digit, which decode_hex tests before it combines the four
// values.
int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Expects a code point up to 0x10FFFF that is not a surrogate; parse_escape rules the others out
// before calling. For example 0xE9 takes the two-byte branch: 0xC0 | 3 gives 0xC3, and 0x80 | 0x29
// gives 0xA9.
void push_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Describes the number as it was stored, not as it was written: -0 and integers too large for 64
// bits arrive here as Float and are called floating point.
std::string unexpected_number(const Number& n) {
    switch (n.kind) {
        case Number::Kind::PosInt: return "integer `" + std::to_string(n.pos) + "`";
        case Number::Kind::NegInt: return "integer `" + std::to_string(n.neg) + "`";
        case Number::Kind::Float: return "floating point `" + rust_float_display(n.flt) + "`";
    }
    // Reached only if kind holds a value outside the three enumerators.
    return {};
}

}  // namespace

// These texts become the start of error_text, ahead of the position, so changing one changes what
// callers show.
std::string_view syntax_message(SyntaxCode code) {
    switch (code) {
        case SyntaxCode::EofWhileParsingList: return "EOF while parsing a list";
        case SyntaxCode::EofWhileParsingObject: return "EOF while parsing an object";
        case SyntaxCode::EofWhileParsingString: return "EOF while parsing a string";
        case SyntaxCode::EofWhileParsingValue: return "EOF while parsing a value";
        case SyntaxCode::ExpectedColon: return "expected `:`";
        case SyntaxCode::ExpectedListCommaOrEnd: return "expected `,` or `]`";
        case SyntaxCode::ExpectedObjectCommaOrEnd: return "expected `,` or `}`";
        case SyntaxCode::ExpectedSomeIdent: return "expected ident";
        case SyntaxCode::ExpectedSomeValue: return "expected value";
        case SyntaxCode::InvalidEscape: return "invalid escape";
        case SyntaxCode::InvalidNumber: return "invalid number";
        case SyntaxCode::NumberOutOfRange: return "number out of range";
        case SyntaxCode::InvalidUnicodeCodePoint: return "invalid unicode code point";
        case SyntaxCode::ControlCharacterWhileParsingString:
            return "control character (\\u0000-\\u001F) found while parsing a string";
        case SyntaxCode::KeyMustBeAString: return "key must be a string";
        case SyntaxCode::LoneLeadingSurrogateInHexEscape: return "lone leading surrogate in hex escape";
        case SyntaxCode::TrailingComma: return "trailing comma";
        case SyntaxCode::TrailingCharacters: return "trailing characters";
        case SyntaxCode::UnexpectedEndOfHexEscape: return "unexpected end of hex escape";
        case SyntaxCode::RecursionLimitExceeded: return "recursion limit exceeded";
    }
    // Reached only for a value that is no listed enumerator. The switch has no default, so a
    // compiler that checks enum switches can point out a new code without a text.
    return "invalid JSON";
}

// Builds the name from the width in bits: (true, 4) gives "i32" and (false, 8) gives "u64".
std::string integer_type_name(bool is_signed, std::size_t bytes) {
    return std::string(is_signed ? "i" : "u") + std::to_string(bytes * 8);
}

std::string missing_field_text(std::string_view key) { return "missing field `" + std::string(key) + "`"; }

std::string duplicate_field_text(std::string_view key) { return "duplicate field `" + std::string(key) + "`"; }

std::string invalid_length_text(std::size_t length, std::string_view expecting) {
    return "invalid length " + std::to_string(length) + ", expected " + std::string(expecting);
}

// The wording depends on how many names there are: none, one, two joined by "or", or a list. With
// a, b and c and the text x it reads: unknown variant `x`, expected one of `a`, `b`, `c`.
std::string unknown_variant_text(std::string_view text, const std::vector<std::string_view>& names) {
    std::string out = "unknown variant `" + std::string(text) + "`, ";
    if (names.empty()) return out + "there are no variants";
    out += "expected ";
    if (names.size() == 1) return out + "`" + std::string(names[0]) + "`";
    if (names.size() == 2) return out + "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
    out += "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += ", ";
        out += "`" + std::string(names[i]) + "`";
    }
    return out;
}

// ---------------------------------------------------------------------------

Reader::Reader(std::string_view input, std::size_t start)
    : data_(input.data()), size_(input.size()), index_(start < input.size() ? start : input.size()) {}

// Positions are asked for in rising order while a document is read (a
// parsed tree records one at the start and end of every value), so the line
// count up to the last asked index is kept and only the bytes after it are
// scanned; going back starts again from the beginning.
Position Reader::position_of(std::size_t i) const {
    // An index past the end counts as the end, so the scan below never leaves the buffer.
    if (i > size_) i = size_;
    // The cached count covers the bytes before cache_index_ only, and it can't be wound back, so
    // an earlier index resets all three cache fields together.
    if (i < cache_index_) {
        cache_index_ = 0;
        cache_lines_ = 0;
        cache_line_start_ = 0;
    }
    const char* p = data_ + cache_index_;
    const char* stop = data_ + i;
    while (p < stop) {
        const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(stop - p));
        if (nl == nullptr) break;
        ++cache_lines_;
        p = static_cast<const char*>(nl) + 1;
        // The line starts just after the newline, so a position directly behind a newline has
        // column 0.
        cache_line_start_ = static_cast<std::size_t>(p - data_);
    }
    // Must follow the scan: the three cache fields describe the same prefix of the input, and this
    // const method changes them, so concurrent calls on one Reader would race.
    cache_index_ = i;
    return Position{1 + cache_lines_, i - cache_line_start_};
}

// Points at the last consumed byte when columns are counted from 1: after reading "true" at the
// start of the input it is column 4.
Position Reader::position() const { return position_of(index_); }

// The position as if the next byte had already been consumed, which makes the column name that
// byte. At the end of input there is no such byte, so it equals position().
Position Reader::peek_position() const { return position_of(index_ + 1 < size_ ? index_ + 1 : size_); }

// Consumes the whitespace for good, even if the caller then finds nothing it wants. This matters
// for positions, because a later position() counts those blanks. Returns -1 at the end of input.
int Reader::peek_after_whitespace() {
    while (index_ < size_ && is_ws(static_cast<unsigned char>(data_[index_]))) ++index_;
    return peek();
}

bool Reader::syntax_error(SyntaxCode code) { return record_syntax_error(code, false); }

bool Reader::peek_syntax_error(SyntaxCode code) { return record_syntax_error(code, true); }

// Keeps only the first error: once failed_ is set, later calls change nothing. Cleanup code such
// as end_record can therefore report what it sees without hiding the real cause. The result is
// false in each case so that callers can return it directly.
bool Reader::record_syntax_error(SyntaxCode code, bool at_next_byte) {
    if (!failed_) {
        failed_ = true;
        positioned_ = true;
        error_message_ = std::string(syntax_message(code));
        syntax_code_ = code;
        error_position_ = at_next_byte ? peek_position() : position();
    }
    return false;
}

// Records a message without a position and without a syntax code. The position is filled in later
// by fix_position, so whatever is consumed between the two calls moves the reported column.
bool Reader::custom_error(std::string message) {
    if (!failed_) {
        failed_ = true;
        positioned_ = false;
        error_message_ = std::move(message);
    }
    return false;
}

// Gives a waiting custom error the current position. It does nothing when there is no error or the
// position is already set, so each enclosing level may call it and the innermost call wins.
void Reader::fix_position() {
    if (failed_ && !positioned_) {
        positioned_ = true;
        error_position_ = position();
    }
}

std::string Reader::error_text() const {
    // A custom error that no fix_position call has reached yet is reported at the current index.
    Position p = positioned_ ? error_position_ : position();
    return error_message_ + position_suffix(p);
}

Error Reader::error_value() const {
    // Only syntax errors carry a code, which lets a caller tell malformed JSON from well-formed
    // JSON with the wrong content.
    if (syntax_code_) return make_error(*syntax_code_, error_text());
    return make_error(error_text());
}

// Call it after the last value: whitespace may follow, but any other byte is an error, so "1 2"
// fails at column 3. An earlier failure is passed on unchanged.
bool Reader::end() {
    if (failed_) return false;
    if (peek_after_whitespace() != -1) return peek_syntax_error(SyntaxCode::TrailingCharacters);
    return true;
}

// Skips whitespace even when the byte does not match; member_value_start relies on this when it
// calls peek() afterwards.
bool Reader::eat_if_next(char byte) {
    if (peek_after_whitespace() != static_cast<unsigned char>(byte)) return false;
    ++index_;
    return true;
}

// Counts one more level of nesting and fails when the allowance reaches zero, so a starting
// allowance of N admits N - 1 open levels. Each successful call needs a matching leave(), which
// end_record and read_variant make.
bool Reader::enter() {
    --remaining_depth_;
    if (remaining_depth_ == 0) return peek_syntax_error(SyntaxCode::RecursionLimitExceeded);
    return true;
}

// Expects index_ on the opening bracket. The depth check comes before the bracket is consumed, so
// that error names the bracket's own column. On failure nothing is pushed on first_, and callers
// must return without calling end_record.
bool Reader::open_container() {
    if (!enter()) return false;
    ++index_;
    // The flag says that no element of this container has been read yet; pass_separator clears it.
    first_.push_back(1);
    return true;
}

// Expects the first letter to be consumed already and reads the rest of the word. "nul" at the end
// of input is an EOF error, while "nulx" fails after the x is consumed. The byte behind the word
// is not examined: in "nullx" the x is left for the next step to refuse.
bool Reader::parse_ident(const char* rest) {
    for (const char* p = rest; *p != '\0'; ++p) {
        if (index_ >= size_) return syntax_error(SyntaxCode::EofWhileParsingValue);
        char c = data_[index_++];
        if (c != *p) return syntax_error(SyntaxCode::ExpectedSomeIdent);
    }
    return true;
}

// ---- strings ----

bool Reader::decode_hex(uint16_t& out) {
    if (size_ - index_ < 4) {
        index_ = size_;
        return syntax_error(SyntaxCode::EofWhileParsingString);
    }
    const auto* p = reinterpret_cast<const unsigned char*>(data_ + index_);
    // All four bytes are consumed before they are checked, so an error lies behind the fourth one
    // whichever digit is bad.
    index_ += 4;
    int a = hex_value(p[0]), b = hex_value(p[1]), c = hex_value(p[2]), d = hex_value(p[3]);
    if (a < 0 || b < 0 || c < 0 || d < 0) return syntax_error(SyntaxCode::InvalidEscape);
    out = static_cast<uint16_t>((a << 12) | (b << 8) | (c << 4) | d);
    return true;
}

// Expects the backslash to be consumed. With keep false it makes the same checks and moves the
// same distance but leaves out untouched, which is how ignore_str validates escapes without
// building text.
bool Reader::parse_escape(std::string& out, bool keep) {
    if (index_ >= size_) return syntax_error(SyntaxCode::EofWhileParsingString);
    char ch = data_[index_++];
    switch (ch) {
        case '"': if (keep) out.push_back('"'); return true;
        case '\\': if (keep) out.push_back('\\'); return true;
        case '/': if (keep) out.push_back('/'); return true;
        case 'b': if (keep) out.push_back('\b'); return true;
        case 'f': if (keep) out.push_back('\f'); return true;
        case 'n': if (keep) out.push_back('\n'); return true;
        case 'r': if (keep) out.push_back('\r'); return true;
        case 't': if (keep) out.push_back('\t'); return true;
        case 'u': break;
        default: return syntax_error(SyntaxCode::InvalidEscape);
    }
    uint16_t n = 0;
    if (!decode_hex(n)) return false;
    // A trailing surrogate can't come first. It shares its error code with a leading one that has
    // the wrong partner.
    if (n >= 0xDC00 && n <= 0xDFFF) return syntax_error(SyntaxCode::LoneLeadingSurrogateInHexEscape);
    if (n < 0xD800 || n > 0xDBFF) {
        // Outside the surrogate range the four digits are the code point itself. Zero is accepted,
        // so a decoded string may contain a NUL byte.
        if (keep) push_utf8(out, n);
        return true;
    }
    // A leading surrogate must be followed by an escaped trailing one.
    if (index_ >= size_) return syntax_error(SyntaxCode::EofWhileParsingString);
    if (data_[index_] != '\\') {
        // Consumes the offending byte so that the reported column names it.
        ++index_;
        return syntax_error(SyntaxCode::UnexpectedEndOfHexEscape);
    }
    ++index_;
    if (index_ >= size_) return syntax_error(SyntaxCode::EofWhileParsingString);
    if (data_[index_] != 'u') {
        ++index_;
        return syntax_error(SyntaxCode::UnexpectedEndOfHexEscape);
    }
    ++index_;
    uint16_t n2 = 0;
    if (!decode_hex(n2)) return false;
    if (n2 < 0xDC00 || n2 > 0xDFFF) return syntax_error(SyntaxCode::LoneLeadingSurrogateInHexEscape);
    uint32_t cp = ((static_cast<uint32_t>(n - 0xD800) << 10) | static_cast<uint32_t>(n2 - 0xDC00)) + 0x10000;
    if (keep) push_utf8(out, cp);
    return true;
}

namespace {

// Index of the next '"', '\\' or control character at or after i.
std::size_t skip_to_escape(const char* data, std::size_t i, std::size_t size) {
    while (i < size) {
        auto c = static_cast<unsigned char>(data[i]);
        // Testing single bytes is enough inside UTF-8 text, because the bytes of a multi-byte
        // character are all 0x80 or above and can't look like a quote, backslash or control
        // character.
        if (c == '"' || c == '\\' || c < 0x20) return i;
        ++i;
    }
    return i;
}

}  // namespace

// Expects the opening quote to be consumed. Copies runs of plain bytes between escapes: start
// marks the beginning of the run not yet copied, and it is moved behind each escape once that has
// been decoded into out. On failure out holds a partial string.
bool Reader::parse_str(std::string& out) {
    out.clear();
    std::size_t start = index_;
    for (;;) {
        index_ = skip_to_escape(data_, index_, size_);
        if (index_ == size_) return syntax_error(SyntaxCode::EofWhileParsingString);
        char c = data_[index_];
        if (c == '"') {
            out.append(data_ + start, index_ - start);
            ++index_;
            // Checked once over the whole decoded string. The escapes add only well-formed
            // sequences, so a failure comes from raw bytes of the input; it is reported behind the
            // closing quote.
            if (!platform::utf8::is_valid(out)) return syntax_error(SyntaxCode::InvalidUnicodeCodePoint);
            return true;
        }
        if (c == '\\') {
            out.append(data_ + start, index_ - start);
            ++index_;
            if (!parse_escape(out, true)) return false;
            start = index_;
            continue;
        }
        // The control character is consumed first so that the column names it. ignore_str leaves
        // it unread, so its error is one column earlier: for a quote, an a and a tab, column 3
        // here and column 2 there.
        ++index_;
        return syntax_error(SyntaxCode::ControlCharacterWhileParsingString);
    }
}

// serde_json skips the strings of ignored values without looking at their
// UTF-8 or their surrogate escapes; this reader is stricter and checks both,
// so no invalid text passes anywhere in a document.
bool Reader::ignore_str() {
    std::size_t start = index_;
    // parse_escape needs a string to write to, but with keep false it stays empty.
    std::string scratch;
    for (;;) {
        index_ = skip_to_escape(data_, index_, size_);
        if (index_ == size_) return syntax_error(SyntaxCode::EofWhileParsingString);
        char c = data_[index_];
        if (c == '"') {
            // The raw bytes can be checked with their escapes still in place, since an accepted
            // escape consists of ASCII characters only.
            bool ok = platform::utf8::is_valid(std::string_view(data_ + start, index_ - start));
            ++index_;
            if (!ok) return syntax_error(SyntaxCode::InvalidUnicodeCodePoint);
            return true;
        }
        if (c == '\\') {
            ++index_;
            if (!parse_escape(scratch, false)) return false;
            continue;
        }
        return syntax_error(SyntaxCode::ControlCharacterWhileParsingString);
    }
}

// ---- numbers ----

// The value of a float token is what strtod makes of it (correctly
// rounded); one that overflows is out of range, as in serde_json.
bool Reader::finish_float(std::size_t token_begin, Number& out) {
    // strtod needs a terminating NUL, which the input view does not promise, hence the copy. The
    // token has passed the JSON grammar by now, so spellings that strtod would also take, such as
    // hex or "inf", can't reach it.
    std::string token(data_ + token_begin, index_ - token_begin);
    double v = std::strtod(token.c_str(), nullptr);
    // 1e400 becomes infinity and is refused. A value too small, such as 1e-400, is not infinite
    // and passes as what strtod returns.
    if (std::isinf(v)) return syntax_error(SyntaxCode::NumberOutOfRange);
    out.kind = Number::Kind::Float;
    out.flt = v;
    return true;
}

// With positive true index_ is on the first digit; with false the '-' has just been consumed. The
// digits are summed as an integer while they fit, and a fraction, an exponent or an overflow turns
// the whole token over to finish_float. A positive call yields PosInt or Float, a negative one
// NegInt or Float.
bool Reader::parse_number(bool positive, Number& out) {
    // Steps back over the '-' so that strtod sees the sign.
    std::size_t token_begin = positive ? index_ : index_ - 1;
    if (index_ >= size_) return syntax_error(SyntaxCode::EofWhileParsingValue);
    char first = data_[index_++];
    uint64_t significand = 0;
    bool overflow = false;
    bool nonzero = false;
    if (first == '0') {
        // A leading zero must stand alone: "01" is an error at the 1, while "0" and "0.5" go on.
        if (is_digit(peek())) return peek_syntax_error(SyntaxCode::InvalidNumber);
    } else if (first >= '1' && first <= '9') {
        significand = static_cast<uint64_t>(first - '0');
        nonzero = true;
        while (is_digit(peek())) {
            auto digit = static_cast<uint64_t>(data_[index_] - '0');
            // Tests before multiplying, so the sum can't wrap. At 1844674407370955161 a next digit
            // 5 still fits and gives UINT64_MAX, but a 6 lowers the limit to 1844674407370955160
            // and counts as overflow. The remaining digits are still consumed, because the token
            // must be complete for strtod.
            if (!overflow && significand > (UINT64_MAX - digit) / 10) overflow = true;
            if (!overflow) significand = significand * 10 + digit;
            ++index_;
        }
    } else {
        return syntax_error(SyntaxCode::InvalidNumber);
    }
    int c = peek();
    bool is_float = overflow;
    if (c == '.') {
        ++index_;
        bool digit_seen = false;
        while (is_digit(peek())) {
            // Tracks whether any digit of the number differs from zero; the exponent branch needs
            // this to tell 0.0 from 0.1.
            if (data_[index_] != '0') nonzero = true;
            ++index_;
            digit_seen = true;
        }
        if (!digit_seen) {
            // "1.x" is an invalid number, whereas "1." at the end of input is merely cut short.
            if (index_ < size_) return peek_syntax_error(SyntaxCode::InvalidNumber);
            return peek_syntax_error(SyntaxCode::EofWhileParsingValue);
        }
        is_float = true;
        c = peek();
    }
    if (c == 'e' || c == 'E') {
        ++index_;
        bool positive_exp = true;
        if (peek() == '+') {
            ++index_;
        } else if (peek() == '-') {
            ++index_;
            positive_exp = false;
        }
        if (index_ >= size_) return syntax_error(SyntaxCode::EofWhileParsingValue);
        char e = data_[index_++];
        if (!is_digit(e)) return syntax_error(SyntaxCode::InvalidNumber);
        int64_t exp = e - '0';
        while (is_digit(peek())) {
            ++index_;
            exp = exp * 10 + (data_[index_ - 1] - '0');
            // Stopping at the first value beyond INT32_MAX also keeps exp itself far from
            // overflowing. 1e2147483648 is out of range, while 0e2147483648 and 1e-2147483648 are
            // zero with the sign of the token.
            if (exp > INT32_MAX) {
                // serde_json: an exponent beyond i32 is an error for a
                // non-zero positive power, else the value is zero.
                if (nonzero && positive_exp) return syntax_error(SyntaxCode::NumberOutOfRange);
                while (is_digit(peek())) ++index_;
                out.kind = Number::Kind::Float;
                out.flt = positive ? 0.0 : -0.0;
                return true;
            }
        }
        is_float = true;
    }
    if (is_float) return finish_float(token_begin, out);
    if (positive) {
        out.kind = Number::Kind::PosInt;
        out.pos = significand;
        return true;
    }
    // Negative integers that do not fit i64, and -0, become floats.
    if (significand == 0 || significand > static_cast<uint64_t>(INT64_MAX) + 1) {
        out.kind = Number::Kind::Float;
        // Negating the double keeps the sign of zero, so -0 becomes -0.0. Magnitudes above 2^63
        // are rounded to the nearest double.
        out.flt = -static_cast<double>(significand);
        return true;
    }
    out.kind = Number::Kind::NegInt;
    // For -9223372036854775808 the significand is 2^63, which has no positive int64_t to negate,
    // so INT64_MIN is given directly.
    out.neg = significand == static_cast<uint64_t>(INT64_MAX) + 1 ? INT64_MIN : -static_cast<int64_t>(significand);
    return true;
}

// Checks the grammar only and computes nothing, so 1e999 passes here although parse_number refuses
// it. Its errors differ too: "1." at the end of input is an invalid number here, not an EOF.
bool Reader::ignore_number() {
    // After an optional '-'; serde_json's ignore_integer/decimal/exponent.
    int first = peek();
    // At the end of input there is nothing to consume; the -1 then falls through to the invalid
    // number error.
    if (first != -1) ++index_;
    if (first == '0') {
        if (is_digit(peek())) return peek_syntax_error(SyntaxCode::InvalidNumber);
    } else if (first >= '1' && first <= '9') {
        while (is_digit(peek())) ++index_;
    } else {
        return syntax_error(SyntaxCode::InvalidNumber);
    }
    if (peek() == '.') {
        ++index_;
        bool digit_seen = false;
        while (is_digit(peek())) {
            ++index_;
            digit_seen = true;
        }
        if (!digit_seen) return peek_syntax_error(SyntaxCode::InvalidNumber);
    }
    if (peek() == 'e' || peek() == 'E') {
        ++index_;
        if (peek() == '+' || peek() == '-') ++index_;
        int e = peek();
        if (e != -1) ++index_;
        if (!is_digit(e)) return syntax_error(SyntaxCode::InvalidNumber);
        while (is_digit(peek())) ++index_;
    }
    return true;
}

// ---- typed reading ----

bool Reader::invalid_type(std::string_view expecting) {
    int c = peek_after_whitespace();
    std::string found;
    switch (c) {
        case 'n':
            ++index_;
            if (!parse_ident("ull")) return false;
            found = "null";
            break;
        case 't':
            ++index_;
            if (!parse_ident("rue")) return false;
            found = "boolean `true`";
            break;
        case 'f':
            ++index_;
            if (!parse_ident("alse")) return false;
            found = "boolean `false`";
            break;
        case '-': {
            ++index_;
            Number n;
            if (!parse_number(false, n)) return false;
            found = unexpected_number(n);
            break;
        }
        case '"': {
            ++index_;
            std::string s;
            if (!parse_str(s)) return false;
            found = "string " + rust_debug_string(s);
            break;
        }
        case '[': found = "sequence"; break;
        case '{': found = "map"; break;
        default:
            if (is_digit(c)) {
                Number n;
                if (!parse_number(true, n)) return false;
                found = unexpected_number(n);
                break;
            }
            return peek_syntax_error(SyntaxCode::ExpectedSomeValue);
    }
    custom_error("invalid type: " + found + ", expected " + std::string(expecting));
    // Fixes the position at once, before an enclosing end_record can consume more and move it.
    fix_position();
    return false;
}

bool Reader::read_bool(bool& out, std::string_view expecting) {
    int c = peek_after_whitespace();
    if (c == -1) return peek_syntax_error(SyntaxCode::EofWhileParsingValue);
    if (c == 't') {
        ++index_;
        if (!parse_ident("rue")) return false;
        out = true;
        return true;
    }
    if (c == 'f') {
        ++index_;
        if (!parse_ident("alse")) return false;
        out = false;
        return true;
    }
    return invalid_type(expecting);
}

// Decodes into out directly, so after a failure inside the string out may have changed; with a
// value of another type it is left alone.
bool Reader::read_string(std::string& out, std::string_view expecting) {
    int c = peek_after_whitespace();
    if (c == -1) return peek_syntax_error(SyntaxCode::EofWhileParsingValue);
    if (c == '"') {
        ++index_;
        return parse_str(out);
    }
    return invalid_type(expecting);
}

// Accepts any JSON number; the range and kind checks are left to read_u64, read_i64 and read_f64.
bool Reader::read_number(Number& out, std::string_view expecting) {
    int c = peek_after_whitespace();
    if (c == -1) return peek_syntax_error(SyntaxCode::EofWhileParsingValue);
    if (c == '-') {
        ++index_;
        return parse_number(false, out);
    }
    if (is_digit(c)) return parse_number(true, out);
    return invalid_type(expecting);
}

// A float where an integer is wanted is the wrong type, while an integer outside the range is the
// wrong value: 300 with an upper limit of 255 gives "invalid value: integer `300`", and 1.5 gives
// "invalid type: floating point `1.5`".
bool Reader::number_mismatch(const Number& n, std::string_view expecting) {
    const char* what = n.kind == Number::Kind::Float ? "invalid type: " : "invalid value: ";
    custom_error(what + unexpected_number(n) + ", expected " + std::string(expecting));
    fix_position();
    return false;
}

// A float is refused even when it is whole, so 1.0 fails, and so does -0, which parse_number
// stores as a float. out is written only on success.
bool Reader::read_u64(uint64_t& out, uint64_t max, std::string_view expecting) {
    Number n;
    if (!read_number(n, expecting)) return false;
    if (n.kind == Number::Kind::PosInt && n.pos <= max) {
        out = n.pos;
        return true;
    }
    return number_mismatch(n, expecting);
}

bool Reader::read_i64(int64_t& out, int64_t min, int64_t max, std::string_view expecting) {
    Number n;
    if (!read_number(n, expecting)) return false;
    // max must not be negative, because the cast would turn it into a huge limit. Given that, a
    // negative number can't exceed max and needs only the check against min.
    if (n.kind == Number::Kind::PosInt && n.pos <= static_cast<uint64_t>(max)) {
        out = static_cast<int64_t>(n.pos);
        return true;
    }
    if (n.kind == Number::Kind::NegInt && n.neg >= min) {
        out = n.neg;
        return true;
    }
    return number_mismatch(n, expecting);
}

// Takes integers as well; those beyond 2^53 may be rounded to a nearby double.
bool Reader::read_f64(double& out, std::string_view expecting) {
    Number n;
    if (!read_number(n, expecting)) return false;
    switch (n.kind) {
        case Number::Kind::PosInt: out = static_cast<double>(n.pos); break;
        case Number::Kind::NegInt: out = static_cast<double>(n.neg); break;
        case Number::Kind::Float: out = n.flt; break;
    }
    return true;
}

// True means no error, not that a null was found; was_null tells that. Without a null the next
// value stays unread for the caller, and the end of input is left for the next read to report. An
// n that does not begin "null" is an error.
bool Reader::read_null_if_present(bool& was_null) {
    was_null = false;
    if (peek_after_whitespace() != 'n') return true;
    ++index_;
    if (!parse_ident("ull")) return false;
    was_null = true;
    return true;
}

// ---- records, sequences, variants ----

bool Reader::begin_container(std::string_view openers, Shape& shape, std::string_view expecting) {
    int c = peek_after_whitespace();
    if (c == -1) return peek_syntax_error(SyntaxCode::EofWhileParsingValue);
    // openers lists the brackets the caller accepts; the other kind falls through to invalid_type,
    // which calls it a map or a sequence. shape is set only on success, and the caller hands it
    // back to end_record.
    if ((c == '{' || c == '[') && openers.find(static_cast<char>(c)) != std::string_view::npos) {
        if (!open_container()) return false;
        shape = c == '{' ? Shape::Object : Shape::Array;
        return true;
    }
    return invalid_type(expecting);
}

// A record may be written as an object or as an array, and shape tells the caller whether to go on
// with next_key or next_element.
bool Reader::begin_record(Shape& shape, std::string_view expecting) {
    return begin_container("{[", shape, expecting);
}

bool Reader::begin_array(std::string_view expecting) {
    Shape shape{};
    return begin_container("[", shape, expecting);
}

bool Reader::begin_object(std::string_view expecting) {
    Shape shape{};
    return begin_container("{", shape, expecting);
}

// Handles what stands between two elements. c comes in as the next byte and is replaced by the
// byte behind a consumed comma. Before the first element nothing is consumed, so the comma in
// "[,1]" reaches the value reader and is refused there. Later a missing comma gives comma_or_end,
// as in "[1 2]".
bool Reader::pass_separator(int& c, SyntaxCode comma_or_end, SyntaxCode eof) {
    char& first = first_.back();
    if (c == ',' && !first) {
        ++index_;
        c = peek_after_whitespace();
        return true;
    }
    if (c == -1) return peek_syntax_error(eof);
    if (!first) return peek_syntax_error(comma_or_end);
    first = 0;
    return true;
}

// When done is set the '}' is still unread, because end_record has to consume it. After a key the
// caller must call member_value_start and then read or skip the value.
bool Reader::next_key(std::string& key, bool& done) {
    done = false;
    int c = peek_after_whitespace();
    if (c == '}') {
        done = true;
        return true;
    }
    if (!pass_separator(c, SyntaxCode::ExpectedObjectCommaOrEnd, SyntaxCode::EofWhileParsingObject)) return false;
    if (c == '"') {
        ++index_;
        return parse_str(key);
    }
    // The closing bracket was ruled out above, so finding it now means that a comma came just
    // before it, as in {"a":1,}.
    if (c == '}') return peek_syntax_error(SyntaxCode::TrailingComma);
    if (c == -1) return peek_syntax_error(SyntaxCode::EofWhileParsingValue);
    return peek_syntax_error(SyntaxCode::KeyMustBeAString);
}

bool Reader::member_value_start() {
    if (eat_if_next(':')) return true;
    return peek_syntax_error(peek() == -1 ? SyntaxCode::EofWhileParsingObject : SyntaxCode::ExpectedColon);
}

// With has_element false and a true result the ']' is left for end_record. Otherwise the caller
// must read or skip one value before calling again.
bool Reader::next_element(bool& has_element) {
    has_element = false;
    int c = peek_after_whitespace();
    if (c == ']') return true;
    if (!pass_separator(c, SyntaxCode::ExpectedListCommaOrEnd, SyntaxCode::EofWhileParsingList)) return false;
    if (c == ']') return peek_syntax_error(SyntaxCode::TrailingComma);
    if (c == -1) return peek_syntax_error(SyntaxCode::EofWhileParsingValue);
    // Only says that something other than a bracket follows; whether it is a value is decided by
    // the read that comes next.
    has_element = true;
    return true;
}

// Call it once for each successful begin step, also after a failure, with ok telling how the
// contents went. It restores first_ and the depth, looks for the closing bracket, and then fixes
// the position of a custom error still waiting for one. A missing field reported at the end of
// "{}" thus gets column 2, behind the '}'.
bool Reader::end_record(Shape shape, bool ok) {
    if (!first_.empty()) first_.pop_back();
    leave();
    bool end_ok = true;
    int c = peek_after_whitespace();
    if (shape == Shape::Object) {
        if (c == '}') {
            ++index_;
        } else if (c == ',') {
            end_ok = peek_syntax_error(SyntaxCode::TrailingComma);
        } else if (c == -1) {
            end_ok = peek_syntax_error(SyntaxCode::EofWhileParsingObject);
        } else {
            end_ok = peek_syntax_error(SyntaxCode::TrailingCharacters);
        }
    } else {
        if (c == ']') {
            ++index_;
        } else if (c == ',') {
            // A caller may stop before the array ends, for instance after its last field. The
            // comma is consumed first, so the error points at what follows it: a trailing comma if
            // that is the ']', surplus elements otherwise.
            ++index_;
            if (peek_after_whitespace() == ']') {
                end_ok = peek_syntax_error(SyntaxCode::TrailingComma);
            } else {
                end_ok = peek_syntax_error(SyntaxCode::TrailingCharacters);
            }
        } else if (c == -1) {
            end_ok = peek_syntax_error(SyntaxCode::EofWhileParsingList);
        } else {
            end_ok = peek_syntax_error(SyntaxCode::TrailingCharacters);
        }
    }
    // If ok was false, an error from the bracket check has been dropped in favour of the earlier
    // one.
    if (ok && end_ok) return true;
    fix_position();
    return false;
}

// Reads a variant without data, written either as "name" or as {"name": null}. accept gets the
// decoded name and returns false for an unknown one. It runs before the rest of the object form is
// checked, so it may have stored a variant even though this method returns false.
bool Reader::read_variant(const std::function<bool(const std::string&)>& accept) {
    int c = peek_after_whitespace();
    auto identifier = [&]() {
        int q = peek_after_whitespace();
        if (q == -1) return peek_syntax_error(SyntaxCode::EofWhileParsingValue);
        if (q != '"') return invalid_type("variant identifier");
        ++index_;
        std::string name;
        if (!parse_str(name)) return false;
        if (!accept(name)) {
            // accept may have recorded a fuller message through custom_error itself; the plain one
            // is used only when it has not.
            if (!failed_) custom_error("unknown variant `" + name + "`");
            fix_position();
            return false;
        }
        return true;
    };
    if (c == '"') return identifier();
    if (c == '{') {
        // Uses enter() and leave() instead of open_container, since with a single member no
        // separators are tracked and first_ needs no entry.
        if (!enter()) return false;
        ++index_;
        bool ok = identifier() && member_value_start();
        if (ok) {
            int v = peek_after_whitespace();
            if (v == -1) {
                ok = peek_syntax_error(SyntaxCode::EofWhileParsingValue);
            } else if (v == 'n') {
                ++index_;
                ok = parse_ident("ull");
            } else {
                ok = invalid_type("unit");
            }
        }
        leave();
        if (!ok) return false;
        if (eat_if_next('}')) return true;
        // Exactly one member is allowed, so a comma here is "expected value" too.
        return syntax_error(peek() == -1 ? SyntaxCode::EofWhileParsingObject : SyntaxCode::ExpectedSomeValue);
    }
    if (c == -1) return peek_syntax_error(SyntaxCode::EofWhileParsingValue);
    return peek_syntax_error(SyntaxCode::ExpectedSomeValue);
}

// ---- any value ----

bool Reader::read_value(Value& out) {
    int c = peek_after_whitespace();
    if (c == -1) return peek_syntax_error(SyntaxCode::EofWhileParsingValue);
    std::size_t offset_begin = index_;
    Position begin = peek_position();
    bool ok = true;
    switch (c) {
        case 'n':
            ++index_;
            ok = parse_ident("ull");
            if (ok) out = Value();
            break;
        case 't':
            ++index_;
            ok = parse_ident("rue");
            if (ok) out = Value(true);
            break;
        case 'f':
            ++index_;
            ok = parse_ident("alse");
            if (ok) out = Value(false);
            break;
        case '"': {
            ++index_;
            std::string s;
            ok = parse_str(s);
            if (ok) out = Value(std::move(s));
            break;
        }
        case '[': {
            // No end_record here: a failed open_container has left no entry on first_ to remove.
            if (!open_container()) return false;
            Value::Array elements;
            for (;;) {
                bool has = false;
                if (!next_element(has)) { ok = false; break; }
                if (!has) break;
                Value element;
                if (!read_value(element)) { ok = false; break; }
                elements.push_back(std::move(element));
            }
            ok = end_record(Shape::Array, ok);
            if (ok) out = Value(std::move(elements));
            break;
        }
        case '{': {
            if (!open_container()) return false;
            Value::Object members;
            std::string key;
            for (;;) {
                bool done = false;
                if (!next_key(key, done)) { ok = false; break; }
                if (done) break;
                // Taken before the colon is looked for, so it is the position just behind the
                // key's closing quote.
                Position key_end = position();
                bool duplicate = false;
                for (const auto& m : members) {
                    if (m.key == key) {
                        duplicate = true;
                        break;
                    }
                }
                if (duplicate) {
                    // Left without a position on purpose of order: end_record fixes it next. In
                    // {"a":1,"a":2} the second key ends at index 10 and the ':' there is not
                    // consumed, so the error gets column 10.
                    custom_error(duplicate_field_text(key));
                    ok = false;
                    break;
                }
                Value member;
                if (!member_value_start() || !read_value(member)) { ok = false; break; }
                // The key is copied, not moved, because next_key reuses the same string for the
                // next member.
                members.push_back(Member{key, std::move(member), key_end});
            }
            ok = end_record(Shape::Object, ok);
            if (ok) out = Value(std::move(members));
            break;
        }
        case '-': {
            ++index_;
            Number n;
            ok = parse_number(false, n);
            // After a '-' the number is either NegInt or Float, so the other branch can take flt
            // without a further check.
            if (ok) out = n.kind == Number::Kind::NegInt ? Value(static_cast<long long>(n.neg)) : Value(n.flt);
            break;
        }
        default: {
            if (!is_digit(c)) return peek_syntax_error(SyntaxCode::ExpectedSomeValue);
            Number n;
            ok = parse_number(true, n);
            if (ok) out = n.kind == Number::Kind::PosInt ? Value(static_cast<unsigned long long>(n.pos)) : Value(n.flt);
            break;
        }
    }
    if (!ok) {
        fix_position();
        return false;
    }
    // The start names the first byte and the end the last one, while the offsets are half open:
    // "true" at the start of the input runs from column 1 to column 4, with offsets 0 and 4.
    out.set_source_range(begin, position(), offset_begin, index_);
    return true;
}

// serde_json's ignore_value: iterative, so any depth of ignored nesting is
// read without recursion; its error texts differ from the typed paths in
// places (a trailing comma in an ignored array is "expected value").
bool Reader::skip_value() {
    // Costs one byte for each open level and does not touch remaining_depth_, so the nesting limit
    // of enter() does not apply here. Duplicate keys are not looked for either.
    std::vector<char> stack;  // the open brackets around the current value
    for (;;) {
        int c = peek_after_whitespace();
        if (c == -1) return peek_syntax_error(SyntaxCode::EofWhileParsingValue);
        // Becomes the bracket just opened, or the one around the value just finished.
        int frame = 0;
        switch (c) {
            case 'n': ++index_; if (!parse_ident("ull")) return false; break;
            case 't': ++index_; if (!parse_ident("rue")) return false; break;
            case 'f': ++index_; if (!parse_ident("alse")) return false; break;
            case '-': ++index_; if (!ignore_number()) return false; break;
            case '"': ++index_; if (!ignore_str()) return false; break;
            case '[':
            case '{':
                ++index_;
                frame = c;
                break;
            default:
                if (is_digit(c)) {
                    if (!ignore_number()) return false;
                    break;
                }
                return peek_syntax_error(SyntaxCode::ExpectedSomeValue);
        }
        bool accept_comma;
        if (frame != 0) {
            // Directly after an opening bracket either its closing partner or a first element may
            // follow, but no comma.
            accept_comma = false;
        } else if (!stack.empty()) {
            frame = stack.back();
            stack.pop_back();
            accept_comma = true;
        } else {
            return true;
        }
        // Closes as many containers as end here. In [1,[]] the inner ']' closes the empty array,
        // its parent comes off the stack, and the outer ']' then finds the stack empty and ends
        // the value.
        for (;;) {
            int d = peek_after_whitespace();
            if (d == ',' && accept_comma) {
                ++index_;
                // The bracket behind the comma is not tested here, so "[1,]" goes back to the top
                // of the outer loop and fails there as "expected value", and {"a":1,} fails below
                // because its key is missing.
                break;
            }
            if ((d == ']' && frame == '[') || (d == '}' && frame == '{')) {
                ++index_;
                if (stack.empty()) return true;
                frame = stack.back();
                stack.pop_back();
                accept_comma = true;
                continue;
            }
            if (d == -1) {
                return peek_syntax_error(frame == '[' ? SyntaxCode::EofWhileParsingList
                                                      : SyntaxCode::EofWhileParsingObject);
            }
            // A value or a closed container came before, so anything but a comma or the matching
            // bracket is an error. Otherwise the byte begins the first element and is left unread.
            if (accept_comma) {
                return peek_syntax_error(frame == '[' ? SyntaxCode::ExpectedListCommaOrEnd
                                                      : SyntaxCode::ExpectedObjectCommaOrEnd);
            }
            break;
        }
        // In an object the key and colon are consumed here, so that the top of the outer loop
        // always stands before a value.
        if (frame == '{') {
            int q = peek_after_whitespace();
            if (q == -1) return peek_syntax_error(SyntaxCode::EofWhileParsingObject);
            if (q != '"') return peek_syntax_error(SyntaxCode::KeyMustBeAString);
            ++index_;
            if (!ignore_str()) return false;
            int colon = peek_after_whitespace();
            if (colon == -1) return peek_syntax_error(SyntaxCode::EofWhileParsingObject);
            if (colon != ':') return peek_syntax_error(SyntaxCode::ExpectedColon);
            ++index_;
        }
        // The frame was taken off the stack, or has just been opened, and goes on it again while
        // its next element is read.
        stack.push_back(static_cast<char>(frame));
    }
}

// Accepts exactly one value with optional whitespace around it. end() runs only if read_value
// succeeded, and either failure leaves its error in the reader for error_value.
Result<Value> parse(std::string_view text) {
    Reader r(text);
    Value v;
    if (!r.read_value(v) || !r.end()) return r.error_value();
    return v;
}

}  // namespace platform::json
