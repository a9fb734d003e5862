#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ostrevel::app {

// A bare word on the right of "=": an enumeration value such as bsToolWindow or
// the name of a handler such as Button1Click.
struct Identifier {
    std::string name;
    friend bool operator==(const Identifier&, const Identifier&) = default;
};

// A set of enumeration values in brackets, such as [akLeft, akTop].
struct IdentifierSet {
    std::vector<std::string> names;
    friend bool operator==(const IdentifierSet&, const IdentifierSet&) = default;
};

// Integers are 32-bit, as the form's coordinates and orders are; strings are UTF-8.
using PropertyValue = std::variant<std::int32_t, bool, std::string, Identifier, IdentifierSet>;

struct Property {
    std::string name;
    PropertyValue value;
    int line = 0;
};

struct ComponentDescription {
    std::string name;
    std::string className;
    std::vector<Property> properties;
    std::vector<ComponentDescription> children;
    int line = 0;
};

// What is wrong with a form description, and on which line (0: the whole text).
class FormDescriptionError : public std::runtime_error {
public:
    FormDescriptionError(int line, const std::string& what)
        : std::runtime_error(line > 0 ? "line " + std::to_string(line) + ": " + what : what),
          line_(line) {}
    int Line() const { return line_; }

private:
    int line_;
};

// Reads a form description:
//
//   object Form1: TForm1
//     Left = 274
//     Caption = 'Ostrevel - 7.5 to 7.4'
//     Constraints.MinClientWidth = 200
//     object Button1: TButton
//       Anchors = [akRight, akBottom]
//       OnClick = Button1Click
//     end
//   end
//
// Values are integers, true or false, quoted strings ('' stands for one quote),
// identifiers or sets of identifiers. A property of a property is named with a
// dot. Indentation is free; one object is at the top.
ComponentDescription ParseFormDescription(std::string_view text);

// The type of a value in the words an error message uses ("an integer").
std::string DescribeValueType(const PropertyValue& value);

}  // namespace ostrevel::app
