/*
 * Checks with GoogleTest the THListBox that works on a Win32 LISTBOX window: its extent follows
 * the widest line added, stays when lines are removed and drops to 0 with ClearLines. The fixture
 * creates a window for each test, passes its handle to the list and destroys it afterwards. Extent
 * asks the window itself, so the class's own MaxExtent can be compared with what the control was
 * told.
 */
#include "controls/windows/HListBox.h"

#include <gtest/gtest.h>

namespace {

// A list box of its own, with the message font, never shown.
class HListBoxTest : public ::testing::Test {
protected:
    HListBoxTest()
        : window_(CreateWindowExW(0, L"LISTBOX", L"", WS_POPUP | WS_HSCROLL | WS_VSCROLL | LBS_EXTENDEDSEL, 0, 0, 169,
                                  313, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr)),
          list(window_)
    {
        // Text widths depend on the window's font, so it is set before a line is added. FALSE asks
        // for no redraw.
        SendMessageW(window_, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
    }
    ~HListBoxTest() override { DestroyWindow(window_); }

    LRESULT Extent() const { return SendMessageW(window_, LB_GETHORIZONTALEXTENT, 0, 0); }

    // Declared before list, because members are initialised in this order and list takes the
    // handle.
    HWND window_;
    THListBox list;
};

TEST_F(HListBoxTest, TheExtentIsTheWidestLineAddedInTheListsFont)
{
    ASSERT_NE(window_, nullptr);
    const std::wstring wide = L"Z:\\ein\\sehr\\langer\\Pfad\\mit\\vielen\\Verzeichnissen\\*.htm";
    list.AddLine(L"a.txt");
    EXPECT_EQ(Extent(), list.TextExtent(L"a.txt"));
    list.AddLine(wide);
    list.AddLine(L"b.txt");  // narrower: the extent stays
    EXPECT_EQ(Extent(), list.TextExtent(wide));
    EXPECT_EQ(list.MaxExtent(), list.TextExtent(wide));
    EXPECT_GT(list.TextExtent(wide), list.TextExtent(L"a.txt"));
    EXPECT_EQ(list.Count(), 3u);
    EXPECT_EQ(list.Line(1), wide);
}

// Removing lines, even the widest, leaves the range; only ClearLines resets it.
TEST_F(HListBoxTest, DeletingKeepsTheExtentAndClearLinesResetsIt)
{
    const std::wstring wide = L"Z:\\ein\\sehr\\langer\\Pfad\\*.htm";
    list.AddLine(L"a.txt");
    list.AddLine(wide);
    list.AddLine(L"c.txt");
    // Extended selection allows several rows at once: rows 1 and 2, counted from 0, go together,
    // the widest line among them.
    SendMessageW(window_, LB_SETSEL, TRUE, 1);
    SendMessageW(window_, LB_SETSEL, TRUE, 2);
    list.DeleteSelected();
    EXPECT_EQ(list.Count(), 1u);
    EXPECT_EQ(list.Line(0), L"a.txt");
    EXPECT_EQ(Extent(), list.TextExtent(wide));
    list.Clear();
    EXPECT_EQ(Extent(), list.TextExtent(wide));
    list.ClearLines();
    EXPECT_EQ(Extent(), 0);
    EXPECT_EQ(list.MaxExtent(), 0);
}

}  // namespace
