// The program's own console, in the model of a text-mode console: a screen
// buffer of cells (a UTF-16 character and a 16-bit attribute each), a
// visible window into it, a cursor with size and visibility, a title, output
// written at the cursor (wrapping and scrolling the buffer) and input in line
// mode (typed characters echoed, Backspace, Enter ends the line).
//
// The functions carry the names the console class and the main window
// expect. They work on one console per process: AllocConsole makes it,
// FreeConsole drops it. Without a QApplication the console is the model
// alone (tests); with one it also has a window, which GetConsoleWindow
// returns and ShowWindow shows or hides. The window starts hidden.
//
// Coordinates: X is the column (0 = leftmost), Y the row (0 = top row of
// the buffer). Rectangles give inclusive edge cells.
#pragma once

#include <cstdint>
#include <istream>
#include <ostream>

class QWidget;

namespace krestel::platform {

using ConsoleHandle = std::uintptr_t;  // 0: no handle
using ConsoleWindowHandle = QWidget*;  // nullptr: no window

struct CellCoord {
    std::int16_t X;
    std::int16_t Y;
};

struct CellRect {
    std::int16_t Left;
    std::int16_t Top;
    std::int16_t Right;
    std::int16_t Bottom;
};

struct ScreenBufferInfo {
    CellCoord size;            // columns, rows of the buffer
    CellCoord cursorPosition;
    std::uint16_t attributes;  // for text written from now on
    CellRect window;           // the visible part of the buffer
    CellCoord maximumWindowSize;
};

struct CursorInfo {
    std::uint32_t size;  // percent of the cell the cursor fills, 1..100
    std::int32_t visible;  // -1 visible, 0 hidden
};

// Which standard handle GetStdHandle gives.
constexpr std::uint32_t StdInputHandle = static_cast<std::uint32_t>(-10);
constexpr std::uint32_t StdOutputHandle = static_cast<std::uint32_t>(-11);
constexpr std::uint32_t StdErrorHandle = static_cast<std::uint32_t>(-12);

// ShowWindow commands.
constexpr int HideWindowCommand = 0;
constexpr int ShowAndActivateCommand = 5;

// Geometry of a new console.
constexpr int ConsoleColumns = 120;
constexpr int ConsoleBufferRows = 300;
constexpr int ConsoleWindowRows = 30;
constexpr std::uint16_t DefaultAttribute = 7;  // light grey on black

// Makes the console and binds the program's message stream (the core's
// Messages()) and its standard input (StandardInput()) to it. False when the
// process has a console already.
bool AllocConsole();
// Drops the console and gives the message stream back to standard output.
bool FreeConsole();
// The handle of a standard stream of the console; 0 without a console.
ConsoleHandle GetStdHandle(std::uint32_t which);

bool GetConsoleScreenBufferInfo(ConsoleHandle output, ScreenBufferInfo* info);
// Write `character` or `attribute` into `length` cells from `start`, row
// after row, stopping at the buffer's end; `written` gets the count.
bool FillConsoleOutputCharacterW(ConsoleHandle output, char16_t character, std::uint32_t length, CellCoord start,
                                 std::uint32_t* written);
bool FillConsoleOutputAttribute(ConsoleHandle output, std::uint16_t attribute, std::uint32_t length, CellCoord start,
                                std::uint32_t* written);
bool SetConsoleTextAttribute(ConsoleHandle output, std::uint16_t attribute);
// False (cursor unmoved) for a cell outside the buffer.
bool SetConsoleCursorPosition(ConsoleHandle output, CellCoord position);
bool GetConsoleCursorInfo(ConsoleHandle output, CursorInfo* info);
// False (cursor unchanged) for a size outside 1..100.
bool SetConsoleCursorInfo(ConsoleHandle output, const CursorInfo* info);
bool SetConsoleTitleW(const char16_t* title);
// Writes `count` UTF-16 units at the cursor: CR to column 0, LF to the next
// row's column 0, BS one column back, TAB to the next multiple of 8; a full
// row wraps, and writing past the last row scrolls the buffer up one row.
// The visible window follows the cursor.
bool WriteConsoleW(ConsoleHandle output, const char16_t* text, std::uint32_t count, std::uint32_t* written);
// Line mode: returns up to `capacity` units of the next typed line, ending
// with CR LF, once the user has pressed Enter in the console window (a nested
// event loop waits for it while the other windows take no input; a hidden
// console window is shown first, so the wait can end). Units left
// over are returned by the next calls. False when there is no console, no
// window to type in, or the window was closed while waiting.
bool ReadConsoleW(ConsoleHandle input, char16_t* buffer, std::uint32_t capacity, std::uint32_t* read);
bool ReadConsoleOutputCharacterW(ConsoleHandle output, char16_t* characters, std::uint32_t length, CellCoord start,
                                 std::uint32_t* read);
bool ReadConsoleOutputAttribute(ConsoleHandle output, std::uint16_t* attributes, std::uint32_t length,
                                CellCoord start, std::uint32_t* read);
ConsoleWindowHandle GetConsoleWindow();
// ShowAndActivateCommand shows, raises and activates; HideWindowCommand hides.
// False for no window or another command.
bool ShowWindow(ConsoleWindowHandle window, int command);

// Typing into the console as a user would (what the window's key handling
// calls; tests call it to answer a read): printable characters are echoed
// at the cursor, '\b' takes the last typed character back, '\r' or '\n'
// ends the line.
void TypeIntoConsole(const char16_t* text);

// The program's standard input: the console's line input while a console is
// allocated, std::cin otherwise. Lines end at LF; a CR before it is dropped.
std::istream& StandardInput();

}  // namespace krestel::platform
