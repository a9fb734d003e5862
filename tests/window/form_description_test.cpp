#include <gtest/gtest.h>

#include <string>

#include "model/form_description.h"

namespace ostrevel::app {
namespace {

TEST(FormDescription, ReadsTheTreeWithTypedValues) {
    const ComponentDescription form = ParseFormDescription(
        "\xEF\xBB\xBF"
        "object Form1: TForm1\r\n"
        "  Left = -274\r\n"
        "  Caption = 'It''s 7.5'\r\n"
        "\r\n"
        "  BorderStyle = bsToolWindow\r\n"
        "  Constraints.MinWidth = 200\r\n"
        "  object Button1: TButton\r\n"
        "    Visible = False\r\n"
        "    Anchors = [akRight, akBottom]\r\n"
        "    OnClick = Button1Click\r\n"
        "  end\r\n"
        "  object Dialog1: TSelectDirectoryDialog\r\n"
        "  end\r\n"
        "end\r\n");

    EXPECT_EQ(form.name, "Form1");
    EXPECT_EQ(form.className, "TForm1");
    ASSERT_EQ(form.properties.size(), 4u);
    EXPECT_EQ(form.properties[0].name, "Left");
    EXPECT_EQ(form.properties[0].value, PropertyValue(std::int32_t{-274}));
    EXPECT_EQ(form.properties[1].value, PropertyValue(std::string("It's 7.5")));
    EXPECT_EQ(form.properties[2].value, PropertyValue(Identifier{"bsToolWindow"}));
    EXPECT_EQ(form.properties[2].line, 5);
    EXPECT_EQ(form.properties[3].name, "Constraints.MinWidth");
    EXPECT_EQ(form.properties[3].value, PropertyValue(std::int32_t{200}));

    ASSERT_EQ(form.children.size(), 2u);
    const ComponentDescription& button = form.children[0];
    EXPECT_EQ(button.name, "Button1");
    EXPECT_EQ(button.line, 7);
    ASSERT_EQ(button.properties.size(), 3u);
    EXPECT_EQ(button.properties[0].value, PropertyValue(false));
    EXPECT_EQ(button.properties[1].value, PropertyValue(IdentifierSet{{"akRight", "akBottom"}}));
    EXPECT_EQ(button.properties[2].value, PropertyValue(Identifier{"Button1Click"}));
    EXPECT_TRUE(form.children[1].properties.empty());
}

TEST(FormDescription, ReadsTheProgramsOwnDescription) {
    // The file the executable embeds; its path comes from the build.
    std::FILE* file = std::fopen(OSTREVEL_FORM1_PATH, "rb");
    ASSERT_NE(file, nullptr);
    std::string text;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
        text.append(buffer, n);
    }
    std::fclose(file);

    const ComponentDescription form = ParseFormDescription(text);
    EXPECT_EQ(form.className, "TForm1");
    ASSERT_EQ(form.children.size(), 4u);
    EXPECT_EQ(form.children[0].name, "Button1");
    EXPECT_EQ(form.children[1].name, "Label1");
    EXPECT_EQ(form.children[2].className, "TLinkLabel");
    EXPECT_EQ(form.children[3].className, "TSelectDirectoryDialog");
}

struct MalformedCase {
    const char* what;
    const char* text;
    int line;
    const char* message;
};

class FormDescriptionRefuses : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(FormDescriptionRefuses, NamingTheLineAndTheFault) {
    const MalformedCase& c = GetParam();
    try {
        ParseFormDescription(c.text);
        FAIL() << "accepted: " << c.what;
    } catch (const FormDescriptionError& error) {
        EXPECT_EQ(error.Line(), c.line) << error.what();
        EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FormDescriptionRefuses,
    ::testing::Values(
        MalformedCase{"empty", "  \n\n", 0, "empty"},
        MalformedCase{"no end", "object Form1: TForm1\n  Left = 1\n", 1, "has no \"end\""},
        MalformedCase{"text after the end", "object F: TForm1\nend\nend\n", 3, "after the last"},
        MalformedCase{"no class", "object Form1\nend\n", 1, "expected ':'"},
        MalformedCase{"not an object", "Left = 1\n", 1, "expected \"object\""},
        MalformedCase{"no value", "object F: T\n  Left =\nend\n", 2, "expected a value"},
        MalformedCase{"no equals sign", "object F: T\n  Left 1\nend\n", 2, "expected '='"},
        MalformedCase{"open string", "object F: T\n  Caption = 'abc\nend\n", 2, "not closed"},
        MalformedCase{"out of range", "object F: T\n  Left = 2147483648\nend\n", 2, "out of range"},
        MalformedCase{"open set", "object F: T\n  Anchors = [akLeft\nend\n", 2, "expected ']'"},
        MalformedCase{"set of numbers", "object F: T\n  Anchors = [1]\nend\n", 2,
                      "expected a value in the set"},
        MalformedCase{"bad number", "object F: T\n  Left = 12px\nend\n", 2, "not a number"},
        MalformedCase{"trailing text", "object F: T\n  Left = 1 2\nend\n", 2, "unexpected text"},
        MalformedCase{"set twice", "object F: T\n  Left = 1\n  Left = 2\nend\n", 3, "set twice"},
        MalformedCase{"same name twice",
                      "object F: T\n  object B: TButton\n  end\n  object B: TLabel\n  end\nend\n",
                      4, "second component named B"}),
    [](const ::testing::TestParamInfo<MalformedCase>& param) {
        std::string name = param.param.what;
        for (char& c : name) {
            if (c == ' ') {
                c = '_';
            }
        }
        return name;
    });

}  // namespace
}  // namespace ostrevel::app
