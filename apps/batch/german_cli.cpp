// CLI11's texts are English and fixed in its headers; its formatter and error kinds are the seams to
// replace them.
#include "german_cli.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <regex>
#include <utility>
#include <vector>

namespace batch_cli {
namespace {

// A terminal is 80 columns wide; lines longer than that break wherever the terminal cuts them, mid-word.
constexpr std::size_t TERMINAL_WIDTH = 79;
constexpr std::size_t OPTION_COLUMN = 34;

std::string replace_words(std::string text, const std::string& word, const std::string& by) {
    const std::regex whole("\\b" + word + "\\b");
    return std::regex_replace(text, whole, by);
}

// Characters of UTF-8 `text` as a terminal shows them: an umlaut is two bytes but one column.
std::size_t columns(const std::string& text) {
    return static_cast<std::size_t>(std::count_if(
        text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Breaks `text` at blanks into lines of at most `width` characters (a longer word keeps its own line);
// every line after the first is indented by `indent` blanks.
std::string wrap_words(const std::string& text, std::size_t width, std::size_t indent) {
    std::string out;
    std::size_t line_length = 0;
    std::string::size_type start = 0;
    while (start < text.size()) {
        const auto end = std::min(text.find(' ', start), text.size());
        const std::string word = text.substr(start, end - start);
        start = end + 1;
        if (word.empty()) continue;
        if (line_length > 0 && line_length + 1 + columns(word) > width) {
            out += '\n' + std::string(indent, ' ');
            line_length = 0;
        } else if (line_length > 0) {
            out += ' ';
            ++line_length;
        }
        out += word;
        line_length += columns(word);
    }
    return out;
}

class GermanFormatter : public CLI::Formatter {
  public:
    GermanFormatter() {
        label("Usage", "Aufruf");
        label("OPTIONS", "OPTIONEN");
        label("REQUIRED", "PFLICHT");
        label("Positionals", "Argumente");
        label("Needs", "braucht");
        label("Excludes", "schliesst aus");
        column_width(OPTION_COLUMN);
    }

    std::string make_option_desc(const CLI::Option* opt) const override {
        // CLI11 indents each line after a line break to the description's column.
        return wrap_words(opt->get_description(), TERMINAL_WIDTH - OPTION_COLUMN, 0);
    }

    // The footer's lists ("  64   falscher Aufruf ...") continue under their text, not under the number.
    std::string make_footer(const CLI::App* app) const override {
        const std::string footer = app->get_footer();
        if (footer.empty()) return {};
        std::string out;
        std::string::size_type start = 0;
        while (start <= footer.size()) {
            const auto end = std::min(footer.find('\n', start), footer.size());
            const std::string line = footer.substr(start, end - start);
            std::smatch item;
            const bool listed = std::regex_search(line, item, std::regex("^ +\\S+ +"));
            const std::size_t indent = listed ? static_cast<std::size_t>(item.length(0)) : 0;
            const std::string body = wrap_words(line.substr(indent), TERMINAL_WIDTH - indent, indent);
            out += line.substr(0, indent) + body + '\n';
            start = end + 1;
        }
        return out;
    }

    // A negatable flag's names come with its stored value ("--no-x{false}"), which reads like a default
    // and contradicts the "(Vorgabe: ...)" of its description; only the names are shown.
    std::string make_option_name(const CLI::Option* opt, bool is_positional) const override {
        std::string names = CLI::Formatter::make_option_name(opt, is_positional);
        return std::regex_replace(names, std::regex("\\{[^}]*\\}"), "");
    }

    std::string make_option_opts(const CLI::Option* opt) const override {
        std::string text = CLI::Formatter::make_option_opts(opt);
        text = replace_words(text, "INT", "GANZZAHL");
        text = replace_words(text, "FLOAT", "ZAHL");
        // A range's own text repeats the type and reads "INT in [1 - 240]".
        return std::regex_replace(text, std::regex(":(\\w+) in \\[(\\S+) - (\\S+)\\]"), ":$2..$3");
    }
};

// CLI11 lists the unexpected arguments last first; the user typed them the other way round.
std::string in_typed_order(const std::string& words) {
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    for (auto space = words.find(' '); space != std::string::npos; space = words.find(' ', start)) {
        parts.push_back(words.substr(start, space - start));
        start = space + 1;
    }
    parts.push_back(words.substr(start));
    std::string typed;
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) typed += (typed.empty() ? "" : " ") + *it;
    return typed;
}

// `text` after `prefix`, or empty when it does not start with it.
bool strip_prefix(const std::string& text, const std::string& prefix, std::string& rest) {
    if (text.rfind(prefix, 0) != 0) return false;
    rest = text.substr(prefix.size());
    return true;
}

std::string german_argument_mismatch(const std::string& what) {
    std::smatch m;
    if (std::regex_match(what, m, std::regex("(\\S+): \\d+ required \\S+ missing"))) {
        return "Option " + m[1].str() + " braucht einen Wert.";
    }
    if (std::regex_match(what, m, std::regex("(\\S+) was given a disallowed flag override"))) {
        return "Schalter " + m[1].str() + " nimmt keinen Wert.";
    }
    if (std::regex_match(what, m, std::regex("Expected exactly (\\d+) arguments? to (\\S+), got (\\d+)"))) {
        return "Option " + m[2].str() + " erwartet genau " + m[1].str() + " Wert(e), erhielt " + m[3].str() +
               ".";
    }
    if (std::regex_match(what, m, std::regex("Expected at least (\\d+) arguments? to (\\S+), got (\\d+)"))) {
        return "Option " + m[2].str() + " erwartet mindestens " + m[1].str() + " Wert(e), erhielt " +
               m[3].str() + ".";
    }
    return "Falsche Anzahl Werte: " + what;
}

std::string german_conversion(const std::string& what) {
    std::smatch m;
    if (std::regex_match(what, m, std::regex("Could not convert: (\\S+) = (.*)"))) {
        return "Ungueltiger Wert fuer " + m[1].str() + ": '" + m[2].str() + "'.";
    }
    if (std::regex_match(what, m, std::regex("The value (.*) is not an allowed value for (\\S+)"))) {
        return "Ungueltiger Wert fuer " + m[2].str() + ": '" + m[1].str() + "'.";
    }
    if (std::regex_match(what, m, std::regex("(\\S+): too many inputs for a flag"))) {
        return "Schalter " + m[1].str() + " mehrfach mit Wert angegeben.";
    }
    if (std::regex_match(what, m, std::regex("(\\S+): Should be true/false or a number"))) {
        return "Schalter " + m[1].str() + " erwartet true/false oder eine Zahl.";
    }
    return "Ungueltiger Wert: " + what;
}

std::string german_validation(const std::string& what) {
    std::smatch m;
    if (std::regex_match(what, m, std::regex("(\\S+): (.*) not in (\\{.*\\})"))) {
        return "Ungueltiger Wert fuer " + m[1].str() + ": '" + m[2].str() + "' (erlaubt: " + m[3].str() +
               ").";
    }
    if (std::regex_match(what, m, std::regex("(\\S+): Value (.*) not in range (\\S+) to (\\S+)"))) {
        return "Ungueltiger Wert fuer " + m[1].str() + ": '" + m[2].str() + "' (erlaubt: " + m[3].str() +
               " bis " + m[4].str() + ").";
    }
    return "Ungueltiger Wert: " + what;
}

}  // namespace

void make_german(CLI::App& app) {
    app.formatter(std::make_shared<GermanFormatter>());
    app.option_defaults()->group("Optionen");
    app.set_help_flag("-h,--help", "diese Hilfe zeigen und beenden");
}

std::string german_error(const CLI::Error& e) {
    const std::string what = e.what();
    std::string rest;
    if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr) {
        if (strip_prefix(what, "The following arguments were not expected: ", rest)) {
            return "Unerwartete Argumente: " + in_typed_order(rest);
        }
        if (strip_prefix(what, "The following argument was not expected: ", rest)) {
            return "Unerwartetes Argument: " + rest;
        }
    }
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) != nullptr) return german_argument_mismatch(what);
    if (dynamic_cast<const CLI::ConversionError*>(&e) != nullptr) return german_conversion(what);
    if (dynamic_cast<const CLI::ValidationError*>(&e) != nullptr) return german_validation(what);
    if (dynamic_cast<const CLI::RequiredError*>(&e) != nullptr) return "Pflichtangabe fehlt: " + what;
    return "Ungueltiger Aufruf: " + what;
}

}  // namespace batch_cli
