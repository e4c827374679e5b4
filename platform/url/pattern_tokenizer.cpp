#include "platform/url/pattern_tokenizer.h"

#include <unicode/uchar.h>

#include <cstdint>

namespace platform::url {
namespace {

// Decodes the code point at `index` of valid UTF-8; sets `length`.
uint32_t code_point_at(std::string_view input, size_t index, size_t& length) {
    const auto b0 = static_cast<unsigned char>(input[index]);
    auto cont = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(input[index + k]) & 0x3F); };
    if (b0 < 0x80 || index + 1 >= input.size()) {
        length = 1;
        return b0;
    }
    if (b0 < 0xE0) {
        length = 2;
        return ((b0 & 0x1Fu) << 6) | cont(1);
    }
    if (b0 < 0xF0 && index + 2 < input.size()) {
        length = 3;
        return ((b0 & 0x0Fu) << 12) | (cont(1) << 6) | cont(2);
    }
    if (index + 3 < input.size()) {
        length = 4;
        return ((b0 & 0x07u) << 18) | (cont(1) << 12) | (cont(2) << 6) | cont(3);
    }
    length = 1;
    return b0;
}

bool is_valid_name_code_point(uint32_t cp, bool first) {
    if (cp == '$' || cp == '_') return true;
    if (first) return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ID_START);
    return cp == 0x200C || cp == 0x200D || u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ID_CONTINUE);
}

class Tokenizer {
public:
    Tokenizer(std::string_view input, TokenizePolicy policy) : input_(input), policy_(policy) {}

    Result<std::vector<PatternToken>> run() {
        while (index_ < input_.size()) {
            seek(index_);
            if (cp_ == '*') {
                add_default(TokenType::asterisk);
            } else if (cp_ == '+' || cp_ == '?') {
                add_default(TokenType::other_modifier);
            } else if (cp_ == '\\') {
                if (index_ == input_.size() - 1) {
                    TRY_STATUS(error(next_, index_, "a pattern ends in '\\'"));
                    continue;
                }
                const size_t escaped_index = next_;
                seek(next_);
                add(TokenType::escaped_char, next_, escaped_index, next_ - escaped_index);
            } else if (cp_ == '{') {
                add_default(TokenType::open);
            } else if (cp_ == '}') {
                add_default(TokenType::close);
            } else if (cp_ == ':') {
                TRY_STATUS(name());
            } else if (cp_ == '(') {
                TRY_STATUS(regexp());
            } else {
                add_default(TokenType::character);
            }
        }
        add(TokenType::end, index_, index_, 0);
        return std::move(tokens_);
    }

private:
    void seek(size_t index) {
        size_t length = 1;
        cp_ = code_point_at(input_, index, length);
        next_ = index + length;
    }

    void add(TokenType type, size_t next_position, size_t value_position, size_t value_length) {
        tokens_.push_back(PatternToken{type, index_, input_.substr(value_position, value_length)});
        index_ = next_position;
    }
    void add_default(TokenType type) { add(type, next_, index_, next_ - index_); }

    Status error(size_t next_position, size_t value_position, const char* what) {
        if (policy_ == TokenizePolicy::strict) return make_error(std::string("URL pattern: ") + what);
        add(TokenType::invalid_char, next_position, value_position, next_position - value_position);
        return ok_status();
    }

    Status name() {
        size_t name_position = next_;
        const size_t name_start = name_position;
        while (name_position < input_.size()) {
            seek(name_position);
            if (!is_valid_name_code_point(cp_, name_position == name_start)) break;
            name_position = next_;
        }
        if (name_position <= name_start) return error(name_start, index_, "a ':' is not followed by a group name");
        add(TokenType::name, name_position, name_start, name_position - name_start);
        return ok_status();
    }

    Status regexp() {
        int depth = 1;
        size_t position = next_;
        const size_t start = position;
        while (position < input_.size()) {
            seek(position);
            if (cp_ >= 0x80) return error(start, index_, "a regexp group holds a non-ASCII code point");
            if (position == start && cp_ == '?') return error(start, index_, "a regexp group begins with '?'");
            if (cp_ == '\\') {
                if (position == input_.size() - 1) return error(start, index_, "a regexp group ends in '\\'");
                seek(next_);
                if (cp_ >= 0x80) return error(start, index_, "a regexp group holds a non-ASCII code point");
                position = next_;
                continue;
            }
            if (cp_ == ')') {
                if (--depth == 0) {
                    position = next_;
                    break;
                }
            } else if (cp_ == '(') {
                ++depth;
                if (position == input_.size() - 1) return error(start, index_, "a regexp group is not closed");
                const size_t temporary = next_;
                seek(next_);
                if (cp_ != '?') return error(start, index_, "a nested regexp group is not a '(?' group");
                next_ = temporary;
            }
            position = next_;
        }
        if (depth != 0) return error(start, index_, "a regexp group is not closed");
        const size_t length = position - start - 1;
        if (length == 0) return error(start, index_, "a regexp group is empty");
        add(TokenType::regexp, position, start, length);
        return ok_status();
    }

    std::string_view input_;
    TokenizePolicy policy_;
    std::vector<PatternToken> tokens_;
    size_t index_ = 0;
    size_t next_ = 0;
    uint32_t cp_ = 0;
};

}  // namespace

Result<std::vector<PatternToken>> tokenize_pattern(std::string_view input, TokenizePolicy policy) {
    return Tokenizer(input, policy).run();
}

const char* describe_token_type(TokenType type) {
    switch (type) {
        case TokenType::open:
        case TokenType::close:
            return "'{...}' groups are not supported";
        case TokenType::regexp:
            return "regular expression groups '(...)' are not supported";
        case TokenType::name:
            return "named groups ':name' are not supported";
        case TokenType::escaped_char:
            return "escapes '\\' are not supported";
        case TokenType::other_modifier:
            return "the modifiers '?' and '+' are not supported";
        case TokenType::invalid_char:
            return "the pattern holds an invalid code point";
        case TokenType::character:
        case TokenType::asterisk:
        case TokenType::end:
            break;
    }
    return "unexpected token";
}

}  // namespace platform::url
