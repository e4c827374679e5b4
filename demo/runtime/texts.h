#pragma once
// The demo's texts in the shell's nine languages, kept as the shell keeps its
// page texts: tables under page/ (compiled in), each a JSON object with one
// member per language tag, that an object of text keys to strings. Each
// table is read once, at its first use; a broken one ends the program with
// a message, as a broken built-in table of the shell does.

#include <array>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace lumovane::demo {

// The languages in the shell's fixed order, by their BCP 47 tags.
inline constexpr std::array<std::string_view, 9> kLanguages = {"en", "zh", "ja", "ko", "de", "es", "pt-BR", "fr", "it"};
// An index into kLanguages.
using Language = std::size_t;

// The first language of an Accept-Language header that the demo has, by its
// language subtag (the shell's tags write it in lower case); English
// without one.
Language language_of(const std::string& accept_language);

class Texts {
public:
    // Ends the program unless every language of kLanguages, and no other,
    // holds exactly `keys`, each as a string.
    Texts(std::string_view name, std::string_view json, std::initializer_list<std::string_view> keys);

    const std::string& operator()(Language language, std::string_view key) const;
    // The keys in the order given.
    const std::vector<std::string>& keys() const { return keys_; }

private:
    std::vector<std::string> keys_;
    std::array<std::map<std::string, std::string, std::less<>>, kLanguages.size()> by_language_;
};

// What every page shows (the line that says what the demo is, each page's
// heading, the way back) with each language's name for itself; the home
// page's title and controls; the sentences that tell the shell's answers
// there, by the names the page's script reads.
const Texts& frame_texts();
const Texts& home_texts();
const Texts& answer_texts();

}  // namespace lumovane::demo
