#include "form_description.h"

#include <cctype>
#include <charconv>
#include <set>

namespace ostrevel::app {
namespace {

bool IsIdentifierStart(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) != 0 || c == '_';
}

bool IsIdentifierChar(char c) {
    return IsIdentifierStart(c) || std::isdigit(static_cast<unsigned char>(c)) != 0;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// One line of the description, consumed from left to right.
class LineReader {
public:
    LineReader(std::string_view text, int line) : text_(text), line_(line) {}

    void SkipBlanks() {
        while (pos_ < text_.size() && IsBlank(text_[pos_])) {
            ++pos_;
        }
    }
    bool AtEnd() {
        SkipBlanks();
        return pos_ == text_.size();
    }
    bool Accept(char c) {
        SkipBlanks();
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    void Expect(char c, std::string_view where) {
        if (!Accept(c)) {
            Fail("expected '" + std::string(1, c) + "' " + std::string(where));
        }
    }
    std::string Identifier(std::string_view what) {
        SkipBlanks();
        if (pos_ == text_.size() || !IsIdentifierStart(text_[pos_])) {
            Fail("expected " + std::string(what));
        }
        const std::size_t start = pos_;
        while (pos_ < text_.size() && IsIdentifierChar(text_[pos_])) {
            ++pos_;
        }
        return std::string(text_.substr(start, pos_ - start));
    }
    PropertyValue Value() {
        SkipBlanks();
        if (pos_ == text_.size()) {
            Fail("expected a value after '='");
        }
        const char c = text_[pos_];
        if (c == '\'') {
            return QuotedString();
        }
        if (c == '[') {
            return Set();
        }
        if (c == '-' || std::isdigit(static_cast<unsigned char>(c)) != 0) {
            return Integer();
        }
        std::string word = Identifier("a value");
        if (EqualsIgnoringCase(word, "true")) {
            return true;
        }
        if (EqualsIgnoringCase(word, "false")) {
            return false;
        }
        return app::Identifier{std::move(word)};
    }
    void ExpectEnd() {
        if (!AtEnd()) {
            Fail("unexpected text \"" + std::string(text_.substr(pos_)) + "\"");
        }
    }
    [[noreturn]] void Fail(const std::string& what) const {
        throw FormDescriptionError(line_, what);
    }

private:
    IdentifierSet Set() {
        ++pos_;
        IdentifierSet set;
        if (Accept(']')) {
            return set;
        }
        do {
            set.names.push_back(Identifier("a value in the set"));
        } while (Accept(','));
        Expect(']', "after the last value of the set");
        return set;
    }
    std::string QuotedString() {
        ++pos_;
        std::string value;
        while (true) {
            if (pos_ == text_.size()) {
                Fail("a string is not closed before the end of the line");
            }
            const char c = text_[pos_++];
            if (c != '\'') {
                value += c;
            } else if (pos_ < text_.size() && text_[pos_] == '\'') {
                value += '\'';
                ++pos_;
            } else {
                return value;
            }
        }
    }
    std::int32_t Integer() {
        const std::size_t start = pos_;
        if (text_[pos_] == '-') {
            ++pos_;
        }
        while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_])) != 0) {
            ++pos_;
        }
        const std::string_view digits = text_.substr(start, pos_ - start);
        std::int32_t value = 0;
        const auto [end, error] =
            std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (error == std::errc::result_out_of_range) {
            Fail(std::string(digits) + " is out of range");
        }
        const bool trailingLetters = pos_ < text_.size() && IsIdentifierChar(text_[pos_]);
        if (error != std::errc() || end != digits.data() + digits.size() || trailingLetters) {
            Fail("\"" + std::string(text_.substr(start)) + "\" is not a number");
        }
        return value;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    int line_;
};

struct Line {
    std::string_view text;
    int number;
};

std::vector<Line> SplitLines(std::string_view text) {
    // A UTF-8 byte order mark, as some editors write one.
    if (text.starts_with("\xEF\xBB\xBF")) {
        text.remove_prefix(3);
    }
    std::vector<Line> lines;
    int number = 0;
    while (!text.empty()) {
        ++number;
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        lines.push_back({line, number});
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    return lines;
}

class Parser {
public:
    explicit Parser(std::string_view text) : lines_(SplitLines(text)) {}

    ComponentDescription Parse() {
        SkipEmptyLines();
        if (next_ == lines_.size()) {
            throw FormDescriptionError(0, "the form description is empty");
        }
        ComponentDescription root = Object();
        SkipEmptyLines();
        if (next_ < lines_.size()) {
            throw FormDescriptionError(lines_[next_].number,
                                       "unexpected text after the last \"end\"");
        }
        return root;
    }

private:
    void SkipEmptyLines() {
        while (next_ < lines_.size() && LineReader(lines_[next_].text, 0).AtEnd()) {
            ++next_;
        }
    }

    ComponentDescription Object() {
        const Line& header = lines_[next_++];
        LineReader reader(header.text, header.number);
        if (!EqualsIgnoringCase(reader.Identifier("\"object\""), "object")) {
            reader.Fail("expected \"object\"");
        }
        ComponentDescription object;
        object.line = header.number;
        object.name = reader.Identifier("a component name after \"object\"");
        reader.Expect(':', "after the component name");
        object.className = reader.Identifier("a class name after ':'");
        reader.ExpectEnd();
        if (!names_.insert(object.name).second) {
            reader.Fail("a second component named " + object.name);
        }

        std::set<std::string> propertyNames;
        while (true) {
            SkipEmptyLines();
            if (next_ == lines_.size()) {
                throw FormDescriptionError(header.number,
                                           "object " + object.name + " has no \"end\"");
            }
            const Line& line = lines_[next_];
            LineReader body(line.text, line.number);
            std::string word = body.Identifier("a property, \"object\" or \"end\"");
            if (EqualsIgnoringCase(word, "end")) {
                body.ExpectEnd();
                ++next_;
                return object;
            }
            if (EqualsIgnoringCase(word, "object")) {
                object.children.push_back(Object());
                continue;
            }
            while (body.Accept('.')) {
                word += "." + body.Identifier("a property name after '.'");
            }
            body.Expect('=', "after the property name " + word);
            PropertyValue value = body.Value();
            body.ExpectEnd();
            if (!propertyNames.insert(word).second) {
                body.Fail(object.name + "." + word + " is set twice");
            }
            object.properties.push_back({word, std::move(value), line.number});
            ++next_;
        }
    }

    std::vector<Line> lines_;
    std::size_t next_ = 0;
    std::set<std::string> names_;
};

}  // namespace

ComponentDescription ParseFormDescription(std::string_view text) {
    return Parser(text).Parse();
}

std::string DescribeValueType(const PropertyValue& value) {
    switch (value.index()) {
        case 0:
            return "an integer";
        case 1:
            return "true or false";
        case 2:
            return "a string";
        case 3:
            return "an identifier";
        default:
            return "a set";
    }
}

}  // namespace ostrevel::app
