#include "winapp/BoxText.h"

#include "engine/base/Failure.h"
#include "engine/platform/WideNames.h"

#include <gtest/gtest.h>

namespace wandlo {
namespace {

// A multi-line edit with the main window's boxes' styles, never shown.
class BoxTextTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        box = CreateWindowExW(0, L"EDIT", L"", WS_POPUP | ES_MULTILINE | ES_AUTOHSCROLL | ES_AUTOVSCROLL | ES_WANTRETURN | WS_HSCROLL, 0,
                              0, 200, 100, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(box, nullptr);
    }
    void TearDown() override { DestroyWindow(box); }

    // The failure's message as the window shows it.
    template <class Call>
    std::wstring MessageOf(Call call)
    {
        try {
            call();
        } catch (const std::exception& failure) {
            return WideOf(failure.what());
        }
        ADD_FAILURE() << "no failure";
        return {};
    }

    HWND box = nullptr;
};

TEST_F(BoxTextTest, AnExactTextIsHeldByteForByte)
{
    const std::string text = "eins\r\nzwei \xE4\r\n\r\nletzte";
    SetBoxText(box, text, "Alt", "C:\\p\\web.wvn");
    EXPECT_EQ(BoxText(box, "Alt"), text);
    EXPECT_EQ(BoxLines(box, "Alt"), (std::vector<std::string>{"eins", "zwei \xE4", "", "letzte"}));
}

// A NUL would cut the text, a lone line end would become CR LF and divide
// a line in two: the box stays empty and the message names file and box.
TEST_F(BoxTextTest, ATextTheBoxWouldChangeIsRefused)
{
    for (const std::string& text : {std::string("ab\0cd\r\n", 7), std::string("x\ny\r\n"), std::string("z\rw\r\n")}) {
        SetWindowTextW(box, L"vorher");
        const std::wstring message = MessageOf([&] { SetBoxText(box, text, "Neu", "C:\\p\\web.wto"); });
        EXPECT_NE(message.find(L"C:\\p\\web.wto"), std::wstring::npos) << text;
        EXPECT_NE(message.find(L"\"Neu\""), std::wstring::npos) << text;
        EXPECT_EQ(WindowText(box), L"") << text;
    }
}

// The messages are German in the code page, "enthält" and all.
TEST_F(BoxTextTest, ACharacterTheCodePageLacksFailsNamingTheBox)
{
    SetWindowTextW(box, L"gut\r\n\x03A9mega\r\n");
    for (const auto& read : {+[](HWND b) { BoxText(b, "Neu"); }, +[](HWND b) { BoxLines(b, "Neu"); }}) {
        const std::wstring message = MessageOf([&] { read(box); });
        EXPECT_NE(message.find(L"\"Neu\""), std::wstring::npos) << message;
        EXPECT_NE(message.find(L"enthält"), std::wstring::npos) << message;
    }
}

TEST_F(BoxTextTest, ATypedNameMustBeSpeltExactly)
{
    SetWindowTextW(box, L"*.txt");
    EXPECT_EQ(TypedName(box, "Z:\\web\\"), "*.txt");
    SetWindowTextW(box, L"\x03A9" L"a.txt");
    const std::wstring message = MessageOf([&] { TypedName(box, "Z:\\web\\"); });
    EXPECT_NE(message.find(L"Z:\\web\\?a.txt"), std::wstring::npos) << message;
    EXPECT_NE(message.find(L"enthält"), std::wstring::npos) << message;
}

}  // namespace
}  // namespace wandlo
