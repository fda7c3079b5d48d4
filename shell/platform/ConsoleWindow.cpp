/*
 * Draws the model's visible rows as a grid of equal cells and passes keys on to the console. A
 * model change reaches ShowModelChange through the callback set in the constructor, which
 * schedules a repaint; paintEvent then reads the model afresh. Keys go the other way through
 * TypeIntoConsole, and their echo comes back as a model change. The window holds only a reference,
 * so the model must outlive it.
 */
#include "shell/platform/ConsoleWindow.h"

#include <QCloseEvent>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QPainter>
#include <algorithm>
#include <string>

#include "shell/platform/ConsoleModel.h"

namespace krestel::platform {

namespace {

constexpr int FontPointSize = 10;

// Attribute low nibble: foreground, high nibble: background.
QColor ConsoleColor(int index)
{
    // Bit 0 of the index is blue, bit 1 green, bit 2 red and bit 3 the bright form. Attribute 0x1E
    // is thus yellow (14) on dark blue (1).
    static constexpr QRgb palette[16] = {
        qRgb(0, 0, 0),     qRgb(0, 0, 128),   qRgb(0, 128, 0),   qRgb(0, 128, 128),
        qRgb(128, 0, 0),   qRgb(128, 0, 128), qRgb(128, 128, 0), qRgb(192, 192, 192),
        qRgb(128, 128, 128), qRgb(0, 0, 255), qRgb(0, 255, 0),   qRgb(0, 255, 255),
        qRgb(255, 0, 0),   qRgb(255, 0, 255), qRgb(255, 255, 0), qRgb(255, 255, 255),
    };
    return QColor(palette[index & 0xF]);
}

QColor Foreground(const ConsoleCell& cell)
{
    return ConsoleColor(cell.attr);
}

QColor Background(const ConsoleCell& cell)
{
    return ConsoleColor(cell.attr >> 4);
}

}  // namespace

ConsoleWindow::ConsoleWindow(ConsoleModel& model) : model_(model)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSize(FontPointSize);
    setFont(font);
    const QFontMetrics metrics(font);
    cellSize_ = QSize(metrics.horizontalAdvance(QLatin1Char('M')), metrics.height());
    // Exactly 120 by 30 cells, so the grid covers the whole window and no resize has to be
    // handled.
    setFixedSize(cellSize_.width() * ConsoleColumns, cellSize_.height() * ConsoleWindowRows);
    setFocusPolicy(Qt::StrongFocus);
    // Qt doesn't clear the background before painting, so paintEvent has to fill every cell, blank
    // ones too.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Closing the console is not closing the program.
    setAttribute(Qt::WA_QuitOnClose, false);
    setWindowTitle(QString::fromStdU16String(model_.Title()));
    model_.SetChangeCallback([this] { ShowModelChange(); });
}

ConsoleWindow::~ConsoleWindow()
{
    // The callback captures this window, so it must be gone before the window is.
    model_.SetChangeCallback(nullptr);
}

void ConsoleWindow::ShowModelChange()
{
    setWindowTitle(QString::fromStdU16String(model_.Title()));
    // Only schedules the repaint; Qt merges several requests into one, so a burst of writes
    // doesn't paint each time.
    update();
}

// Takes positions within the visible window, not the buffer; callers subtract the window's corner
// first.
QRect ConsoleWindow::CellArea(int column, int row) const
{
    return QRect(QPoint(column * cellSize_.width(), row * cellSize_.height()), cellSize_);
}

void ConsoleWindow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const int baseline = QFontMetrics(font()).ascent();
    const CellRect window = model_.Window();
    for (int row = 0; row < ConsoleWindowRows; ++row) {
        for (int column = 0; column < ConsoleColumns; ++column) {
            const ConsoleCell& cell = model_.Cell(window.Left + column, window.Top + row);
            const QRect area = CellArea(column, row);
            painter.fillRect(area, Background(cell));
            if (cell.ch != u' ') {
                painter.setPen(Foreground(cell));
                painter.drawText(area.left(), area.top() + baseline, QString(QChar(cell.ch)));
            }
        }
    }
    // Comes after all cells, or their background would cover it.
    DrawCursor(painter);
}

// A block at the bottom of the cursor's cell, as high as the cursor size
// says, in the colour of the text there.
void ConsoleWindow::DrawCursor(QPainter& painter)
{
    const CellRect window = model_.Window();
    const CellCoord cursor = model_.Cursor();
    if (!model_.CursorVisible() || cursor.Y < window.Top || cursor.Y > window.Bottom)
        return;
    QRect area = CellArea(cursor.X - window.Left, cursor.Y - window.Top);
    // A cell 16 pixels high with size 25 gives 4 pixels; size 1 would round down to 0, so at least
    // 1 is drawn.
    const int height = std::max(1, static_cast<int>(area.height() * model_.CursorSize() / 100));
    // QRect's bottom is the last row inside the rectangle, hence the + 1.
    area.setTop(area.bottom() - height + 1);
    painter.fillRect(area, Foreground(model_.Cell(cursor.X, cursor.Y)));
}

void ConsoleWindow::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Backspace:
        TypeIntoConsole(u"\b");
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        TypeIntoConsole(u"\r");
        return;
    }
    const std::u16string text = event->text().toStdU16String();
    // Keys without text, such as arrows and modifiers, get Qt's default handling.
    if (text.empty())
        QWidget::keyPressEvent(event);
    else
        TypeIntoConsole(text.c_str());
}

void ConsoleWindow::closeEvent(QCloseEvent* event)
{
    // Directly connected slots run before the close event is accepted, while the window hasn't
    // been hidden yet.
    emit closed();
    QWidget::closeEvent(event);
}

}  // namespace krestel::platform
