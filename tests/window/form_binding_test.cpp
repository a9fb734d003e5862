#include <windows.h>

#include <string>

#include <gtest/gtest.h>

#include "application.h"
#include "form1.h"
#include "main_window_fixture.h"

namespace ostrevel::test {
namespace {

// Form1's description with one line replaced, added or removed.
std::string Form1With(const std::string& from, const std::string& to) {
    std::string text = app::LoadFormDescription("TForm1");
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) {
        text.replace(at, from.size(), to);
    }
    return text;
}

struct WrongDescription {
    const char* what;
    std::string from;
    std::string to;
    const char* message;
};

class FormDescriptionRefused : public ::testing::TestWithParam<WrongDescription> {
protected:
    Watchdog watchdog_{std::chrono::seconds(60)};
};

TEST_P(FormDescriptionRefused, NamingWhatIsWrongAndLeavingNoWindow) {
    const WrongDescription& c = GetParam();
    app::Application application;
    application.Title = ApplicationTitle;
    application.Initialize();
    app::TForm1 form(application);
    try {
        form.Create(app::ParseFormDescription(Form1With(c.from, c.to)));
        FAIL() << "accepted: " << c.what;
    } catch (const std::exception& error) {
        EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
    }
    EXPECT_EQ(form.Handle(), nullptr);
    EXPECT_TRUE(WindowsOfThisProcess(L"TForm1").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FormDescriptionRefused,
    ::testing::Values(
        WrongDescription{"unknown class", "Button1: TButton", "Button1: TBitBtn",
                         "unknown class TBitBtn"},
        WrongDescription{"unknown property", "    TabOrder = 0", "    Colour = 0",
                         "TButton has no property Colour (Button1)"},
        WrongDescription{"wrong type", "    Visible = False", "    Visible = 'no'",
                         "Label1.Visible must be true or false, not a string"},
        WrongDescription{"unknown handler", "OnClick = Button1Click", "OnClick = Button2Click",
                         "TForm1 has no published method Button2Click"},
        WrongDescription{"unknown field", "Label1: TStatusLabel", "Label2: TStatusLabel",
                         "TForm1 has no published field Label2"},
        WrongDescription{"field of another class", "SelectDirectoryDialog1: TSelectDirectoryDialog",
                         "SelectDirectoryDialog1: TButton",
                         "SelectDirectoryDialog1 is a TButton, but "
                         "TForm1.SelectDirectoryDialog1 is a TSelectDirectoryDialog"},
        WrongDescription{"missing component",
                         "  object SelectDirectoryDialog1: TSelectDirectoryDialog\n  end\n", "",
                         "no component for TForm1.SelectDirectoryDialog1"},
        WrongDescription{"another form's class", "Form1: TForm1", "Form1: TForm2",
                         "of class TForm2, not TForm1"},
        WrongDescription{"unknown anchor", "    TabOrder = 0", "    Anchors = [akLeft, akMiddle]",
                         "unknown anchor akMiddle"},
        WrongDescription{"anchors not a set", "    TabOrder = 0", "    Anchors = akLeft",
                         "Button1.Anchors must be a set, not an identifier"},
        WrongDescription{"unknown border style", "bsToolWindow", "bsToolWindw",
                         "unknown BorderStyle bsToolWindw"},
        WrongDescription{"component inside a component", "    OnClick = Button1Click\n",
                         "    OnClick = Button1Click\n    object Inner: TLabel\n    end\n",
                         "Button1 cannot hold other components"}),
    [](const ::testing::TestParamInfo<WrongDescription>& param) {
        std::string name = param.param.what;
        for (char& c : name) {
            if (c == ' ' || c == '\'') {
                c = '_';
            }
        }
        return name;
    });

TEST(FormDescriptionResource, IsLookedUpByClassNameAndAMissingOneIsNamed) {
    EXPECT_NE(app::LoadFormDescription("TForm1").find("object Form1: TForm1"), std::string::npos);
    try {
        app::LoadFormDescription("TForm2");
        FAIL() << "a description that the program does not hold";
    } catch (const app::FormDescriptionError& error) {
        EXPECT_NE(std::string(error.what()).find("no form description TFORM2"), std::string::npos)
            << error.what();
    }
}

}  // namespace
}  // namespace ostrevel::test
