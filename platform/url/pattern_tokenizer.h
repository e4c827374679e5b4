#pragma once
// The URL Pattern standard's tokenizer (internal to platform_url).

#include <cstddef>
#include <string_view>
#include <vector>

#include "platform/core/result.h"

namespace platform::url {

enum class TokenType {
    open,            // "{"
    close,           // "}"
    regexp,          // "(...)"
    name,            // ":name"
    character,       // any other code point
    escaped_char,    // "\x"
    other_modifier,  // "?" or "+"
    asterisk,        // "*"
    end,
    invalid_char,    // what a lenient tokenizer makes of a tokenizing error
};

struct PatternToken {
    TokenType type;
    size_t index;            // byte offset of the token in the input
    std::string_view value;  // the token's value (a name without ":", a regexp without "()")
};

enum class TokenizePolicy { strict, lenient };

// Tokenizes valid UTF-8 input. In strict policy a tokenizing error is an
// error; in lenient policy it becomes an invalid_char token.
Result<std::vector<PatternToken>> tokenize_pattern(std::string_view input, TokenizePolicy policy);

const char* describe_token_type(TokenType type);

}  // namespace platform::url
