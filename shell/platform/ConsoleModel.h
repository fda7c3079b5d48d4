// The console's state without any drawing: the screen buffer, the visible
// window into it, the cursor, the text attribute, the title and the line
// input. The console window draws it; the console functions work on it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/platform/Console.h"

namespace krestel::platform {

struct ConsoleCell {
    char16_t ch = u' ';
    std::uint16_t attr = DefaultAttribute;
};

class ConsoleModel {
public:
    ConsoleModel();

    bool Contains(CellCoord cell) const;
    const ConsoleCell& Cell(int x, int y) const;

    // Runs of cells from `start`, row after row, cut at the buffer's end;
    // each returns the number of cells it covered (0 for a start outside).
    std::uint32_t FillCharacters(char16_t ch, std::uint32_t length, CellCoord start);
    std::uint32_t FillAttributes(std::uint16_t attr, std::uint32_t length, CellCoord start);
    std::uint32_t ReadCharacters(char16_t* characters, std::uint32_t length, CellCoord start) const;
    std::uint32_t ReadAttributes(std::uint16_t* attributes, std::uint32_t length, CellCoord start) const;

    CellRect Window() const;
    CellCoord Cursor() const { return {static_cast<std::int16_t>(cursorX_), static_cast<std::int16_t>(cursorY_)}; }
    // False for a cell outside the buffer.
    bool MoveCursor(CellCoord position);
    std::uint32_t CursorSize() const { return cursorSize_; }
    bool CursorVisible() const { return cursorVisible_; }
    // False (nothing changed) for a size outside 1..100.
    bool SetCursorShape(std::uint32_t size, bool visible);

    std::uint16_t Attribute() const { return attribute_; }
    void SetAttribute(std::uint16_t attribute) { attribute_ = attribute; }
    const std::u16string& Title() const { return title_; }
    void SetTitle(std::u16string title);

    // Output at the cursor: CR, LF, BS and TAB move the cursor, other units
    // are stored in the current attribute.
    void Write(std::u16string_view text);

    // One unit typed by the user, echoed at the cursor; '\b' takes back the
    // last unit of the line, '\r' or '\n' completes the line.
    void Type(char16_t unit);
    bool HasInput() const { return !input_.empty(); }
    // Up to `capacity` units of the next completed line (which ends with
    // CR LF); the rest of the line stays for the next call.
    std::uint32_t TakeInput(char16_t* buffer, std::uint32_t capacity);

    // Called after every change that shows on the screen or in the title.
    void SetChangeCallback(std::function<void()> onChange) { onChange_ = std::move(onChange); }

private:
    std::size_t Index(CellCoord cell) const;
    std::uint32_t RunLength(std::uint32_t length, CellCoord start) const;
    void Put(char16_t unit);
    void NewLine();
    void ScrollUp();
    void StepBack();
    void KeepCursorVisible();
    void Changed();

    std::vector<ConsoleCell> cells_;  // row after row
    int cursorX_ = 0;
    int cursorY_ = 0;
    int windowTop_ = 0;
    std::uint32_t cursorSize_ = 25;
    bool cursorVisible_ = true;
    std::uint16_t attribute_ = DefaultAttribute;
    std::u16string title_;
    std::u16string editLine_;  // typed, Enter not pressed yet
    std::u16string input_;     // completed lines not read yet
    std::function<void()> onChange_;
};

}  // namespace krestel::platform
