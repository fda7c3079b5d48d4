// TConsoleControl: the program's console as the main window uses it, with
// colours, cursor control, clearing, geometry and key reading.
#pragma once

#include <cstdint>
#include <string>

#include "shell/platform/Console.h"

namespace krestel {

class TConsoleControl {
public:
    // Allocates the console; then takes the standard output, error and input
    // handles, in this order.
    TConsoleControl();
    // Gives the console back if the constructor allocated it.
    virtual ~TConsoleControl();
    TConsoleControl(const TConsoleControl&) = delete;
    TConsoleControl& operator=(const TConsoleControl&) = delete;

    void SetForegroundColor(bool bRed, bool bGreen, bool bBlue, bool bIntensity);
    void SetBackgroundColor(bool bRed, bool bGreen, bool bBlue, bool bIntensity);
    void WriteText(const std::u16string& s);
    void WriteTextLine(const std::u16string& s);  // s, then CR LF
    void SetWindowTitle(const std::u16string& sTitle);
    void ShowCursor(std::int32_t iSize);
    void HideCursor();
    void GetCursorPos(std::int32_t& x, std::int32_t& y);
    // Ignored for a cell outside the buffer.
    void SetCursorTo(std::int32_t x, std::int32_t y);
    // Blanks every cell of the visible window with attribute 7; the cursor
    // stays where it is.
    void ClearScreen();
    std::int32_t GetScreenLeft();
    std::int32_t GetScreenTop();
    std::int32_t GetScreenHeight();  // Bottom - Top
    std::int32_t GetScreenWidth();   // Right - Left
    // Blanks the whole buffer with attribute 7; the cursor stays.
    void ClearBuffer();
    std::int32_t GetBufferHeight();
    std::int32_t GetBufferWidth();
    void GetCharAtPos(std::int32_t x, std::int32_t y, char16_t& rCharInfo);
    // One UTF-16 unit of line input, or 0 when nothing was read; a failing
    // read writes "ReadConsole failed" and gives 0.
    char16_t ReadKey();

private:
    platform::ConsoleHandle FhStdIn = 0;
    platform::ConsoleHandle FhStdOut = 0;
    platform::ConsoleHandle FhStdErr = 0;
    bool FbConsoleAllocated = false;
    std::uint32_t FBgAttrib = 0;
    std::uint32_t FFgAttrib = 0;
};

}  // namespace krestel
