/*
 * Drives a text console through the platform's console calls: colours, text, title, cursor,
 * clearing, geometry and key reading. The constructor obtains the standard handles once, and later
 * calls work on the output handle, apart from key reading, which takes the input handle, and the
 * title, which needs none. Geometry is not cached: a query or a clearing fetches the screen buffer
 * description anew, so a resize shows at the next call. Between calls the object keeps its
 * handles, the allocation flag and the two halves of the text attribute, which the colour setters
 * combine.
 */
#include "shell/uConsoleClass.h"

namespace krestel {

using namespace platform;

namespace {

// Equals ColorBits(true, true, true, false), 4 + 2 + 1: plain white text on background 0.
constexpr std::uint16_t ClearAttribute = 7;

// Packs the switches into one nibble, so red with intensity gives 0xC. The result never exceeds
// 15, which lets a background be the same value shifted left by four.
constexpr std::uint32_t ColorBits(bool bRed, bool bGreen, bool bBlue, bool bIntensity)
{
    return (bRed ? 0x4u : 0u) | (bGreen ? 0x2u : 0u) | (bBlue ? 0x1u : 0u) | (bIntensity ? 0x8u : 0u);
}

ScreenBufferInfo BufferInfo(ConsoleHandle output)
{
    // Value-initialised, so a query that writes nothing still leaves defined values.
    ScreenBufferInfo info{};
    GetConsoleScreenBufferInfo(output, &info);
    return info;
}

CellCoord Cell(std::int32_t x, std::int32_t y)
{
    // Console coordinates have 16 bits. SetCursorTo compares with the buffer size before it comes
    // here, so the cast does not alter a position it accepts.
    return {static_cast<std::int16_t>(x), static_cast<std::int16_t>(y)};
}

// Blanks `cells` cells from `start` on, row after row, with attribute 7.
void Blank(ConsoleHandle output, std::uint32_t cells, CellCoord start)
{
    std::uint32_t written = 0;
    // Characters and attributes are filled separately, hence two calls over the same range;
    // neither moves the cursor.
    FillConsoleOutputCharacterW(output, u' ', cells, start, &written);
    FillConsoleOutputAttribute(output, ClearAttribute, cells, start, &written);
}

}  // namespace

TConsoleControl::TConsoleControl()
{
    // Allocation fails when the process already has a console; the flag then stays false and the
    // destructor leaves that console alone. It comes before the handles because a new console
    // replaces the standard ones.
    FbConsoleAllocated = AllocConsole();
    FhStdOut = GetStdHandle(StdOutputHandle);
    FhStdErr = GetStdHandle(StdErrorHandle);
    FhStdIn = GetStdHandle(StdInputHandle);
}

TConsoleControl::~TConsoleControl()
{
    if (FbConsoleAllocated)
        FreeConsole();
}

void TConsoleControl::SetForegroundColor(bool bRed, bool bGreen, bool bBlue, bool bIntensity)
{
    FFgAttrib = ColorBits(bRed, bGreen, bBlue, bIntensity);
    // The call sets both colours at once, so the remembered background has to be merged in or it
    // would be lost.
    SetConsoleTextAttribute(FhStdOut, static_cast<std::uint16_t>(FBgAttrib | FFgAttrib));
}

void TConsoleControl::SetBackgroundColor(bool bRed, bool bGreen, bool bBlue, bool bIntensity)
{
    // The background sits in bits 4 to 7: blue with intensity is 9, stored as 0x90, and with
    // foreground 7 the attribute becomes 0x97.
    FBgAttrib = ColorBits(bRed, bGreen, bBlue, bIntensity) << 4;
    SetConsoleTextAttribute(FhStdOut, static_cast<std::uint16_t>(FBgAttrib | FFgAttrib));
}

void TConsoleControl::WriteText(const std::u16string& s)
{
    std::uint32_t written = 0;
    WriteConsoleW(FhStdOut, s.c_str(), static_cast<std::uint32_t>(s.size()), &written);
}

void TConsoleControl::WriteTextLine(const std::u16string& s)
{
    WriteText(s);
    WriteText(u"\r\n");
}

void TConsoleControl::SetWindowTitle(const std::u16string& sTitle)
{
    SetConsoleTitleW(sTitle.c_str());
}

void TConsoleControl::ShowCursor(std::int32_t iSize)
{
    CursorInfo info{};
    GetConsoleCursorInfo(FhStdOut, &info);
    if (info.visible && info.size == static_cast<std::uint32_t>(iSize))
        return;
    // Any non-zero value means visible.
    info.visible = -1;
    info.size = static_cast<std::uint32_t>(iSize);
    SetConsoleCursorInfo(FhStdOut, &info);
}

void TConsoleControl::HideCursor()
{
    CursorInfo info{};
    // Reads the current state first so that hiding keeps the cursor's size.
    GetConsoleCursorInfo(FhStdOut, &info);
    if (!info.visible)
        return;
    info.visible = 0;
    SetConsoleCursorInfo(FhStdOut, &info);
}

void TConsoleControl::GetCursorPos(std::int32_t& x, std::int32_t& y)
{
    const ScreenBufferInfo info = BufferInfo(FhStdOut);
    x = info.cursorPosition.X;
    y = info.cursorPosition.Y;
}

void TConsoleControl::SetCursorTo(std::int32_t x, std::int32_t y)
{
    const ScreenBufferInfo info = BufferInfo(FhStdOut);
    // The limits are those of the whole buffer, not of the window: a width of 80 accepts columns 0
    // to 79.
    if (x >= 0 && x < info.size.X && y >= 0 && y < info.size.Y)
        SetConsoleCursorPosition(FhStdOut, Cell(x, y));
}

void TConsoleControl::ClearScreen()
{
    const ScreenBufferInfo info = BufferInfo(FhStdOut);
    const CellRect& window = info.window;
    // Window edges are inclusive, hence the + 1: columns 0 to 79 and rows 0 to 24 give 80 * 25 =
    // 2000 cells.
    const std::uint32_t cells = static_cast<std::uint32_t>((window.Right - window.Left + 1) *
                                                           (window.Bottom - window.Top + 1));
    Blank(FhStdOut, cells, Cell(window.Left, window.Top));
}

std::int32_t TConsoleControl::GetScreenLeft()
{
    return BufferInfo(FhStdOut).window.Left;
}

std::int32_t TConsoleControl::GetScreenTop()
{
    return BufferInfo(FhStdOut).window.Top;
}

std::int32_t TConsoleControl::GetScreenHeight()
{
    const ScreenBufferInfo info = BufferInfo(FhStdOut);
    // With inclusive edges this is one less than the number of rows shown: rows 0 to 24 give 24.
    // Added to GetScreenTop it gives the last visible row.
    return info.window.Bottom - info.window.Top;
}

std::int32_t TConsoleControl::GetScreenWidth()
{
    const ScreenBufferInfo info = BufferInfo(FhStdOut);
    return info.window.Right - info.window.Left;
}

void TConsoleControl::ClearBuffer()
{
    const ScreenBufferInfo info = BufferInfo(FhStdOut);
    Blank(FhStdOut, static_cast<std::uint32_t>(info.size.X * info.size.Y), Cell(0, 0));
}

std::int32_t TConsoleControl::GetBufferHeight()
{
    return BufferInfo(FhStdOut).size.Y;
}

std::int32_t TConsoleControl::GetBufferWidth()
{
    return BufferInfo(FhStdOut).size.X;
}

// The character stays as it was when the cell cannot be read.
void TConsoleControl::GetCharAtPos(std::int32_t x, std::int32_t y, char16_t& rCharInfo)
{
    std::uint32_t read = 0;
    ReadConsoleOutputCharacterW(FhStdOut, &rCharInfo, 1, Cell(x, y), &read);
}

char16_t TConsoleControl::ReadKey()
{
    char16_t key = 0;
    std::uint32_t read = 0;
    // In the console's line mode this waits for Enter, and units not yet taken stay for later
    // calls: "ab" and Enter arrive as a, b, CR and LF over four calls.
    if (!ReadConsoleW(FhStdIn, &key, 1, &read)) {
        WriteText(u"ReadConsole failed");
        return 0;
    }
    return read ? key : 0;
}

}  // namespace krestel
