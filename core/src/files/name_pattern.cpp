// Name matching for the input patterns. The frames come from Windows users' folders, so names match
// as they would there on every system: letter case is ignored and a dot-name is hidden.
#include "files/name_pattern.hpp"

#include <utility>
#include <vector>

#include "sun_align/image_io.hpp"

namespace sun_align {
namespace detail {

// A sequence counts only if it is complete, uses continuation bytes and lies in its proper range.
// The bytes C3 A9 give cp = 3 and then (3 << 6) | 0x29 = U+00E9. The result is never longer than
// the input, and an empty text gives an empty result.
std::u32string decode_utf8_lenient(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char lead = byte(i);
        int extra = 0;
        char32_t cp = 0;
        // Smallest code point that needs this many bytes. It refuses overlong forms: C0 AF would
        // otherwise decode to '/'.
        char32_t min_cp = 0;
        if (lead < 0x80) {
            cp = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            extra = 1, cp = lead & 0x1F, min_cp = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2, cp = lead & 0x0F, min_cp = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3, cp = lead & 0x07, min_cp = 0x10000;
        } else {
            extra = -1;
        }
        // The last continuation byte must still lie inside the text, so a name cut off in
        // mid-character is invalid and nothing is read past its end.
        bool valid = extra >= 0 && i + static_cast<std::size_t>(extra) < text.size();
        for (int k = 1; valid && k <= extra; ++k) {
            const unsigned char cont = byte(i + static_cast<std::size_t>(k));
            if ((cont & 0xC0) != 0x80) valid = false;
            cp = (cp << 6) | (cont & 0x3F);
        }
        valid = valid && cp >= min_cp && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
        if (valid) {
            out.push_back(cp);
            i += static_cast<std::size_t>(extra) + 1;
        } else {
            out.push_back(0xDC80 + lead);
            ++i;
        }
    }
    return out;
}

// One code point in, one out, so folding never changes the number of characters a '?' has to
// count. Characters outside the listed ranges come back unchanged.
char32_t fold_case(char32_t c) {
    if (c < 0x80) return (c >= U'A' && c <= U'Z') ? c + 32 : c;
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;                      // Latin-1: À..Þ except ×
    if (c == 0x178) return 0xFF;                                                 // Ÿ
    // Must stand before the even/odd rule below, which would turn U+0130 into the dotless U+0131.
    if (c == 0x130) return U'i';                                                 // İ
    if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return c | 1;  // even upper, odd lower
    // Here the parity is reversed, odd upper and even lower: U+0139 becomes U+013A, while U+013A
    // stays.
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c % 2 == 1) ? c + 1 : c;
    if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return c + 32;  // Greek capitals
    if (c >= 0x410 && c <= 0x42F) return c + 32;                // Cyrillic А..Я
    if (c >= 0x400 && c <= 0x40F) return c + 80;                // Cyrillic Ѐ..Џ
    return c;
}

}  // namespace detail

namespace {

// One element of a compiled pattern; every element but a star stands for exactly one character.
struct PatternToken {
    enum class Kind { literal, any, star, set };
    Kind kind = Kind::literal;
    char32_t ch = 0;
    bool negated = false;
    // Inclusive bounds; a single character is stored as a range with equal ends. A range whose
    // first end is the greater holds nothing.
    std::vector<std::pair<char32_t, char32_t>> ranges;

    // A star yields false because it has no single character to compare; matches_pattern handles
    // stars before it asks here.
    bool matches(char32_t c) const {
        switch (kind) {
            case Kind::literal:
                return c == ch;
            case Kind::any:
                return true;
            case Kind::set: {
                bool in_set = false;
                for (const auto& [lo, hi] : ranges) in_set = in_set || (lo <= c && c <= hi);
                return in_set != negated;
            }
            case Kind::star:
                break;
        }
        return false;
    }
};

PatternToken make_token(PatternToken::Kind kind, char32_t ch = 0) {
    PatternToken token;
    token.kind = kind;
    token.ch = ch;
    return token;
}

// A '[' without a closing ']' is an ordinary character; a ']' right after '[' or '[!' belongs to the
// set; "a-z" inside a set is a range, a '-' at either end of the set is itself.
std::vector<PatternToken> compile_pattern(const std::u32string& pat) {
    std::vector<PatternToken> tokens;
    const std::size_t n = pat.size();
    std::size_t i = 0;
    while (i < n) {
        const char32_t c = pat[i++];
        if (c == U'*') {
            // A run of stars matches the same names as one star, so "a**b" compiles to three
            // tokens.
            if (tokens.empty() || tokens.back().kind != PatternToken::Kind::star)
                tokens.push_back(make_token(PatternToken::Kind::star));
        } else if (c == U'?') {
            tokens.push_back(make_token(PatternToken::Kind::any));
        } else if (c == U'[') {
            // Looks ahead for the closing bracket without moving i, so that an unclosed '[' can
            // still be taken back as a literal.
            std::size_t j = i;
            if (j < n && pat[j] == U'!') ++j;
            if (j < n && pat[j] == U']') ++j;
            while (j < n && pat[j] != U']') ++j;
            if (j >= n) {
                // Only the bracket itself is consumed, and what follows keeps its meaning: "[a*"
                // becomes '[', 'a' and a star.
                tokens.push_back(make_token(PatternToken::Kind::literal, U'['));
                continue;
            }
            PatternToken set = make_token(PatternToken::Kind::set);
            std::size_t k = i;
            if (pat[k] == U'!') {
                set.negated = true;
                ++k;
            }
            while (k < j) {
                // A range needs a character after the '-' that is still inside the set. In
                // "[0-9a]" the first step stores 0..9 and the second stores 'a'; in "[a-]" both
                // characters are stored singly.
                if (k + 2 < j && pat[k + 1] == U'-') {
                    set.ranges.emplace_back(pat[k], pat[k + 2]);
                    k += 3;
                } else {
                    set.ranges.emplace_back(pat[k], pat[k]);
                    ++k;
                }
            }
            tokens.push_back(std::move(set));
            i = j + 1;
        } else {
            tokens.push_back(make_token(PatternToken::Kind::literal, c));
        }
    }
    return tokens;
}

// Names and patterns both pass through here, so they are compared in the same case. The pattern
// signs are ASCII non-letters and survive folding, which is why a pattern can be folded before it
// is compiled.
std::u32string folded(std::string_view text) {
    std::u32string out = detail::decode_utf8_lenient(text);
    for (auto& c : out) c = detail::fold_case(c);
    return out;
}

}  // namespace

// Each special sign is wrapped in a set of its own: "a[1].jpg" becomes "a[[]1].jpg". A ']' needs
// no wrapping, since outside a set it is an ordinary character. A leading dot stays in front, so
// the hidden-name rule still lets the pattern match.
std::string literal_pattern(std::string_view name) {
    std::string pattern;
    for (const char c : name) {
        if (c == '*' || c == '?' || c == '[') {
            pattern += '[';
            pattern += c;
            pattern += ']';
        } else {
            pattern += c;
        }
    }
    return pattern;
}

// The dot must be written out as the pattern's first character: neither "*" nor "[.]x" matches
// ".x". An empty name matches an empty pattern or one made of stars alone.
bool matches_pattern(std::string_view name, std::string_view pattern) {
    if (!name.empty() && name.front() == '.' && (pattern.empty() || pattern.front() != '.')) return false;
    const std::u32string s = folded(name);
    const std::vector<PatternToken> tokens = compile_pattern(folded(pattern));

    // Greedy match with backtracking to the last star: linear in practice, no recursion.
    std::size_t p = 0;
    std::size_t i = 0;
    // Index of the last star met, npos before the first; star_mark is where the text after that
    // star is currently tried.
    std::size_t star = std::string::npos;
    std::size_t star_mark = 0;
    while (i < s.size()) {
        if (p < tokens.size() && tokens[p].kind == PatternToken::Kind::star) {
            // The star takes no characters at first and grows only when a later token fails.
            star = p++;
            star_mark = i;
        } else if (p < tokens.size() && tokens[p].matches(s[i])) {
            ++p;
            ++i;
        } else if (star != std::string::npos) {
            // The last star takes one more character and the tokens after it start over. With
            // "*.jpg" and "a.jpg.jpg" the first ".jpg" uses up the tokens too early, so the star
            // grows until it holds "a.jpg". Earlier stars need no retry, because their shortest
            // fit leaves the most text for the rest.
            p = star + 1;
            i = ++star_mark;
        } else {
            return false;
        }
    }
    while (p < tokens.size() && tokens[p].kind == PatternToken::Kind::star) ++p;
    // The name is used up here, so a token left over other than a trailing star means the pattern
    // wanted more characters.
    return p == tokens.size();
}

}  // namespace sun_align
