/*
 * Keeps a fixed grid of cells and applies program output and typed input to it. Write sends units
 * one by one through Put, which stores them or moves the cursor and, through NewLine and ScrollUp,
 * goes down a row or shifts the grid up. Type echoes through the same Write while it collects the
 * line, and TakeInput hands out completed lines. Between units the cursor stays on a cell of the
 * buffer, which Put relies on when it indexes the grid.
 */
#include "shell/platform/ConsoleModel.h"

#include <algorithm>

namespace krestel::platform {

namespace {
constexpr int TabWidth = 8;

bool IsPrintable(char16_t unit)
{
    return unit >= u' ' && unit != u'\x7F';
}
}  // namespace

// 120 * 300 = 36000 blank cells; the vector keeps this size, since scrolling moves cells inside
// it.
ConsoleModel::ConsoleModel() : cells_(std::size_t{ConsoleColumns} * ConsoleBufferRows) {}

bool ConsoleModel::Contains(CellCoord cell) const
{
    return cell.X >= 0 && cell.X < ConsoleColumns && cell.Y >= 0 && cell.Y < ConsoleBufferRows;
}

const ConsoleCell& ConsoleModel::Cell(int x, int y) const
{
    return cells_[static_cast<std::size_t>(y) * ConsoleColumns + x];
}

// Valid only for a cell that Contains accepts; (5, 2) gives 2 * 120 + 5 = 245.
std::size_t ConsoleModel::Index(CellCoord cell) const
{
    return static_cast<std::size_t>(cell.Y) * ConsoleColumns + cell.X;
}

// Cuts a run at the buffer's end: from (100, 299), index 35980, a length of 50 becomes 20.
std::uint32_t ConsoleModel::RunLength(std::uint32_t length, CellCoord start) const
{
    if (!Contains(start))
        return 0;
    return static_cast<std::uint32_t>(std::min<std::size_t>(length, cells_.size() - Index(start)));
}

std::uint32_t ConsoleModel::FillCharacters(char16_t ch, std::uint32_t length, CellCoord start)
{
    const std::uint32_t count = RunLength(length, start);
    const auto first = cells_.begin() + Index(start);
    std::for_each(first, first + count, [ch](ConsoleCell& cell) { cell.ch = ch; });
    Changed();
    return count;
}

std::uint32_t ConsoleModel::FillAttributes(std::uint16_t attr, std::uint32_t length, CellCoord start)
{
    const std::uint32_t count = RunLength(length, start);
    const auto first = cells_.begin() + Index(start);
    std::for_each(first, first + count, [attr](ConsoleCell& cell) { cell.attr = attr; });
    Changed();
    return count;
}

std::uint32_t ConsoleModel::ReadCharacters(char16_t* characters, std::uint32_t length, CellCoord start) const
{
    const std::uint32_t count = RunLength(length, start);
    const auto first = cells_.begin() + Index(start);
    std::transform(first, first + count, characters, [](const ConsoleCell& cell) { return cell.ch; });
    return count;
}

std::uint32_t ConsoleModel::ReadAttributes(std::uint16_t* attributes, std::uint32_t length, CellCoord start) const
{
    const std::uint32_t count = RunLength(length, start);
    const auto first = cells_.begin() + Index(start);
    std::transform(first, first + count, attributes, [](const ConsoleCell& cell) { return cell.attr; });
    return count;
}

CellRect ConsoleModel::Window() const
{
    return {0, static_cast<std::int16_t>(windowTop_), ConsoleColumns - 1,
            static_cast<std::int16_t>(windowTop_ + ConsoleWindowRows - 1)};
}

bool ConsoleModel::MoveCursor(CellCoord position)
{
    if (!Contains(position))
        return false;
    cursorX_ = position.X;
    cursorY_ = position.Y;
    KeepCursorVisible();
    Changed();
    return true;
}

bool ConsoleModel::SetCursorShape(std::uint32_t size, bool visible)
{
    if (size < 1 || size > 100)
        return false;
    cursorSize_ = size;
    cursorVisible_ = visible;
    Changed();
    return true;
}

void ConsoleModel::SetTitle(std::u16string title)
{
    title_ = std::move(title);
    Changed();
}

void ConsoleModel::Write(std::u16string_view text)
{
    // The window follows the cursor once, after the whole text, so long output gives one change
    // call and not one for each unit.
    for (char16_t unit : text)
        Put(unit);
    KeepCursorVisible();
    Changed();
}

void ConsoleModel::Put(char16_t unit)
{
    switch (unit) {
    case u'\r':
        cursorX_ = 0;
        break;
    case u'\n':
        NewLine();
        break;
    case u'\b':
        cursorX_ = std::max(cursorX_ - 1, 0);
        break;
    case u'\t':
        // Moves to the next stop even from a stop: column 5 goes to 8, column 8 to 16. From 112 on
        // the result is 120, past the row, so the cursor goes to the next row. The cells skipped
        // keep their content.
        cursorX_ = (cursorX_ / TabWidth + 1) * TabWidth;
        if (cursorX_ >= ConsoleColumns)
            NewLine();
        break;
    default:
        cells_[Index(Cursor())] = {unit, attribute_};
        // Wraps as soon as the last column is filled, so the cursor never rests at column 120,
        // where Index would give a cell of the next row.
        if (++cursorX_ == ConsoleColumns)
            NewLine();
    }
}

void ConsoleModel::NewLine()
{
    cursorX_ = 0;
    // On the last row the cursor row stays at 299 and the content moves up instead.
    if (cursorY_ + 1 < ConsoleBufferRows)
        ++cursorY_;
    else
        ScrollUp();
}

// The new last row is blank in the current attribute, as the rest of a
// line written in it would be.
void ConsoleModel::ScrollUp()
{
    std::move(cells_.begin() + ConsoleColumns, cells_.end(), cells_.begin());
    std::fill(cells_.end() - ConsoleColumns, cells_.end(), ConsoleCell{u' ', attribute_});
}

// Back over the cell before the cursor, onto the row above when the typed
// line had wrapped.
void ConsoleModel::StepBack()
{
    if (cursorX_ > 0) {
        --cursorX_;
    } else if (cursorY_ > 0) {
        --cursorY_;
        cursorX_ = ConsoleColumns - 1;
    }
}

// Scrolls the window by the least that shows the cursor: with the top at 0, a cursor on row 35
// gives 35 - 30 + 1 = 6, so rows 6 to 35 show.
void ConsoleModel::KeepCursorVisible()
{
    if (cursorY_ < windowTop_)
        windowTop_ = cursorY_;
    else if (cursorY_ >= windowTop_ + ConsoleWindowRows)
        windowTop_ = cursorY_ - ConsoleWindowRows + 1;
}

void ConsoleModel::Type(char16_t unit)
{
    // Either unit completes a line, so typing CR and then LF completes two, the second one empty.
    if (unit == u'\r' || unit == u'\n') {
        Write(u"\r\n");
        input_ += editLine_ + u"\r\n";
        editLine_.clear();
    } else if (unit == u'\b') {
        // Only units of the unfinished line can be taken back, so Backspace can't erase output
        // that stands before it, such as a prompt.
        if (editLine_.empty())
            return;
        editLine_.pop_back();
        StepBack();
        cells_[Index(Cursor())] = {u' ', attribute_};
        KeepCursorVisible();
        Changed();
    } else if (IsPrintable(unit)) {
        // Units that aren't printable, TAB included, are dropped, so each unit in editLine_ was
        // echoed into exactly one cell and StepBack can undo it.
        editLine_ += unit;
        Write(std::u16string_view(&unit, 1));
    }
}

std::uint32_t ConsoleModel::TakeInput(char16_t* buffer, std::uint32_t capacity)
{
    // With no line waiting, find returns npos and adding 1 wraps it to 0, so nothing is copied.
    // With "ab" CR LF waiting and a capacity of 3, the first call takes "ab" CR and the next one
    // LF.
    const std::size_t lineLength = input_.find(u'\n') + 1;
    const std::size_t count = std::min<std::size_t>(capacity, lineLength);
    std::copy_n(input_.begin(), count, buffer);
    input_.erase(0, count);
    return static_cast<std::uint32_t>(count);
}

void ConsoleModel::Changed()
{
    if (onChange_)
        onChange_();
}

}  // namespace krestel::platform
