// The console class over the program's own console: colours, writing,
// cursor, clearing, reading, and the message and input streams bound to it.
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "common/Messages.h"
#include "shell/uConsoleClass.h"

using namespace krestel;
using namespace krestel::platform;

namespace {

// Asked for on each call instead of being kept: the console lives only as long as the
// TConsoleControl of a test, and a handle from an earlier one no longer works.
ConsoleHandle Output()
{
    return GetStdHandle(StdOutputHandle);
}

// Reads `length` cells from `start`, running on into the next rows. The string is cut to the
// number really read, so a short or failed read gives a shorter string and fails the comparison;
// the '?' filling cannot be mistaken for a blank cell.
QString Characters(CellCoord start, std::uint32_t length)
{
    std::u16string characters(length, u'?');
    std::uint32_t read = 0;
    ReadConsoleOutputCharacterW(Output(), characters.data(), length, start, &read);
    characters.resize(read);
    return QString::fromStdU16String(characters);
}

// The counterpart of Characters for colours: one attribute per cell, cut to the number read in the
// same way.
std::vector<std::uint16_t> Attributes(CellCoord start, std::uint32_t length)
{
    std::vector<std::uint16_t> attributes(length);
    std::uint32_t read = 0;
    ReadConsoleOutputAttribute(Output(), attributes.data(), length, start, &read);
    attributes.resize(read);
    return attributes;
}

QPoint CursorOf(TConsoleControl& console)
{
    // -1 is no valid cell, so a GetCursorPos that sets nothing cannot pass for a cursor at the
    // origin.
    std::int32_t x = -1;
    std::int32_t y = -1;
    console.GetCursorPos(x, y);
    return QPoint(x, y);
}

// Fills every cell of the buffer with 'x' in white on maroon.
void FillBuffer()
{
    // 120 columns by 300 rows make 36000 cells. The fill starts at the first cell and leaves the
    // cursor alone, so a test can place it before or after.
    const std::uint32_t cells = ConsoleColumns * ConsoleBufferRows;
    std::uint32_t written = 0;
    FillConsoleOutputCharacterW(Output(), u'x', cells, {0, 0}, &written);
    FillConsoleOutputAttribute(Output(), 0x4F, cells, {0, 0}, &written);
}

}  // namespace

// Each slot builds its own TConsoleControl, and the console goes with it, so a test starts with
// blank cells, default colours and the cursor at the origin. Expected cells and cursor positions
// count from there.
class ConsoleTest : public QObject {
    Q_OBJECT
private slots:
    void colourFlagsMakeTheTextAttribute();
    void writeTextLineWritesTextThenLineBreak();
    void writingWrapsAtTheRowEndAndScrollsPastTheLastRow();
    void setCursorToIgnoresCellsOutsideTheBuffer();
    void showAndHideCursor();
    void clearScreenBlanksTheWholeVisibleWindow();
    void clearBufferBlanksEveryCell();
    void readKeyGivesTheTypedLine();
    void failingReadKeyWritesAMessageAndGivesZero();
    void messagesAreWrittenOnTheConsole();
    void standardInputGivesTypedLinesWithoutCr();
    void waitingReadEndsWithEnterAndBlocksOtherWindows();
    void consoleOfASecondInstanceIsLeftAlone();
};

void ConsoleTest::colourFlagsMakeTheTextAttribute()
{
    TConsoleControl console;
    ScreenBufferInfo info{};

    // The flags are red, green, blue and intensity. Blue background gives 0x10, red with intensity
    // gives 0x04 + 0x08 = 0x0C, together 0x1C.
    console.SetBackgroundColor(false, false, true, false);
    console.SetForegroundColor(true, false, false, true);
    QVERIFY(GetConsoleScreenBufferInfo(Output(), &info));
    QCOMPARE(info.attributes, std::uint16_t{0x001C});
    console.WriteText(u"r");

    // All flags off makes black text (0), but the background set before must stay: 0x10, not 0.
    console.SetForegroundColor(false, false, false, false);
    QVERIFY(GetConsoleScreenBufferInfo(Output(), &info));
    QCOMPARE(info.attributes, std::uint16_t{0x0010});
    console.WriteText(u"k");

    // The two written cells keep the colours they were written with; the third was never written
    // and still has the default.
    QCOMPARE(Attributes({0, 0}, 3), (std::vector<std::uint16_t>{0x1C, 0x10, DefaultAttribute}));
    const QImage screen = GetConsoleWindow()->grab().toImage();
    // The top left corner of the first cell is free of the letter and shows its background.
    QCOMPARE(screen.pixelColor(0, 0), QColor(0, 0, 128));                                  // navy
    QCOMPARE(screen.pixelColor(screen.width() - 1, screen.height() - 1), QColor(Qt::black));  // a blank cell
}

void ConsoleTest::writeTextLineWritesTextThenLineBreak()
{
    TConsoleControl console;
    console.SetCursorTo(5, 2);

    // Empty text must not move the cursor or break the line.
    console.WriteText(u"");
    QCOMPARE(CursorOf(console), QPoint(5, 2));

    console.WriteTextLine(u"abc");
    QCOMPARE(Characters({0, 2}, 10), QStringLiteral("     abc  "));
    // The line break returns to column 0, not to column 5 where the text began.
    QCOMPARE(CursorOf(console), QPoint(0, 3));
    QCOMPARE(Characters({0, 3}, 1), QStringLiteral(" "));
}

void ConsoleTest::writingWrapsAtTheRowEndAndScrollsPastTheLastRow()
{
    TConsoleControl console;
    QCOMPARE(console.GetBufferWidth(), 120);
    QCOMPARE(console.GetBufferHeight(), 300);

    // 121 characters on a row of 120: the a's fill columns 0 to 117, b and c take 118 and 119, and
    // d goes to the start of row 1, with the cursor after it.
    console.WriteText(std::u16string(118, u'a') + u"bcd");
    char16_t atRowEnd = 0;
    console.GetCharAtPos(119, 0, atRowEnd);
    QCOMPARE(atRowEnd, u'c');
    QCOMPARE(Characters({0, 1}, 2), QStringLiteral("d "));
    QCOMPARE(CursorOf(console), QPoint(1, 1));

    console.SetCursorTo(0, 299);
    // The line break on the last row has nowhere to go, so the buffer moves up by one: x ends on
    // row 298 and y is written on row 299.
    console.WriteText(u"x\r\ny");
    QCOMPARE(Characters({0, 0}, 2), QStringLiteral("d "));  // row 1 moved up, row 0 gone
    QCOMPARE(Characters({0, 298}, 2), QStringLiteral("x "));
    QCOMPARE(Characters({0, 299}, 2), QStringLiteral("y "));
    QCOMPARE(CursorOf(console), QPoint(1, 299));

    // The visible window follows the cursor, down and back up.
    QCOMPARE(console.GetScreenTop(), 270);
    QCOMPARE(console.GetScreenLeft(), 0);
    QCOMPARE(console.GetScreenHeight(), 29);
    QCOMPARE(console.GetScreenWidth(), 119);
    GetConsoleWindow()->grab();  // draws the window's last rows and the cursor
    console.SetCursorTo(0, 0);
    QCOMPARE(console.GetScreenTop(), 0);
}

void ConsoleTest::setCursorToIgnoresCellsOutsideTheBuffer()
{
    const struct {
        int x, y;
        QPoint cursor;
    } cases[] = {
        {-1, 0, {3, 4}}, {120, 0, {3, 4}}, {0, -1, {3, 4}}, {0, 300, {3, 4}}, {119, 299, {119, 299}}, {0, 0, {0, 0}},
    };
    TConsoleControl console;
    for (const auto& c : cases) {
        // Each case starts from (3, 4), so a refused move shows as a cursor still there. The cases
        // take both sides of each edge: 119 and 299 are the last valid column and row, 120 and 300
        // the first invalid ones.
        console.SetCursorTo(3, 4);
        console.SetCursorTo(c.x, c.y);
        QVERIFY2(CursorOf(console) == c.cursor, qPrintable(QStringLiteral("to %1, %2").arg(c.x).arg(c.y)));
    }
}

void ConsoleTest::showAndHideCursor()
{
    TConsoleControl console;
    // The steps share one console and build on each other, so their order matters. A hidden cursor
    // keeps its size, showing it with the same size must still make it visible, and sizes outside
    // 1 to 100 leave the 60 of the step before.
    const struct {
        const char* step;
        std::function<void()> act;
        std::uint32_t size;
        bool visible;
    } steps[] = {
        {"initial", [] {}, 25, true},
        {"hide", [&] { console.HideCursor(); }, 25, false},
        {"hide hidden", [&] { console.HideCursor(); }, 25, false},
        {"show hidden, same size", [&] { console.ShowCursor(25); }, 25, true},
        {"show visible, same size", [&] { console.ShowCursor(25); }, 25, true},
        {"show larger", [&] { console.ShowCursor(60); }, 60, true},
        {"size 0 refused", [&] { console.ShowCursor(0); }, 60, true},
        {"size 101 refused", [&] { console.ShowCursor(101); }, 60, true},
    };
    for (const auto& s : steps) {
        s.act();
        CursorInfo info{};
        QVERIFY(GetConsoleCursorInfo(Output(), &info));
        QVERIFY2(info.size == s.size && (info.visible != 0) == s.visible, s.step);
    }
}

void ConsoleTest::clearScreenBlanksTheWholeVisibleWindow()
{
    TConsoleControl console;
    FillBuffer();
    // The window moves just far enough to show row 45 as its last one: 45 - 29 = 16. It then
    // covers rows 16 to 45.
    console.SetCursorTo(7, 45);
    QCOMPARE(console.GetScreenTop(), 16);

    console.ClearScreen();

    const std::uint32_t windowCells = 30 * 120;
    QCOMPARE(Characters({0, 16}, windowCells), QString(windowCells, u' '));
    QCOMPARE(Attributes({0, 16}, windowCells), std::vector<std::uint16_t>(windowCells, 7));
    // Rows 15 and 46 lie right above and below the window and must keep their filling, which shows
    // that the clearing stops at both edges.
    QCOMPARE(Characters({0, 15}, 120), QString(120, u'x'));
    QCOMPARE(Characters({0, 46}, 120), QString(120, u'x'));
    QCOMPARE(Attributes({0, 46}, 120), std::vector<std::uint16_t>(120, 0x4F));
    // Clearing leaves the cursor where it was and does not send it to the top.
    QCOMPARE(CursorOf(console), QPoint(7, 45));
}

void ConsoleTest::clearBufferBlanksEveryCell()
{
    TConsoleControl console;
    FillBuffer();
    // Red, green and intensity give 0x0E. The cleared cells must get attribute 7 all the same, not
    // the text colour in force.
    console.SetForegroundColor(true, true, false, true);
    console.SetCursorTo(3, 4);

    console.ClearBuffer();

    const std::uint32_t cells = ConsoleColumns * ConsoleBufferRows;
    QCOMPARE(Characters({0, 0}, cells), QString(cells, u' '));
    QCOMPARE(Attributes({0, 0}, cells), std::vector<std::uint16_t>(cells, 7));
    QCOMPARE(CursorOf(console), QPoint(3, 4));
}

// Typing before the read leaves nothing to wait for. Backspace takes typed
// characters back but never the prompt before them.
void ConsoleTest::readKeyGivesTheTypedLine()
{
    TConsoleControl console;
    console.WriteText(u"> ");
    // Step by step: "a", "ab", "a", "ac", "a", "", still "" because the third of those backspaces
    // finds nothing typed, then "d" and Enter.
    TypeIntoConsole(u"ab\bc\b\b\bd\r");

    // The echo is already on screen before the first ReadKey, and cells freed by backspace are
    // blank again.
    QCOMPARE(Characters({0, 0}, 6), QStringLiteral("> d   "));
    QCOMPARE(CursorOf(console), QPoint(0, 1));
    // ReadKey hands out the line one unit per call; Enter counts as two, CR and LF.
    QCOMPARE(console.ReadKey(), u'd');
    QCOMPARE(console.ReadKey(), u'\r');
    QCOMPARE(console.ReadKey(), u'\n');
}

void ConsoleTest::failingReadKeyWritesAMessageAndGivesZero()
{
    // Declared outside the block so that the handle can be tried again after its console is gone.
    ConsoleHandle input = 0;
    {
        TConsoleControl console;
        input = GetStdHandle(StdInputHandle);
        console.SetCursorTo(4, 5);
        // Must be set up before ReadKey, which blocks: the timer fires while it waits, and closing
        // the window ends the wait with a failure.
        QTimer::singleShot(0, GetConsoleWindow(), &QWidget::close);

        QCOMPARE(console.ReadKey(), u'\0');
        // The message starts at the cursor, and it can still be written because closing hides the
        // window while the console lives on until the end of the block.
        QCOMPARE(Characters({4, 5}, 19), QStringLiteral("ReadConsole failed "));
        QVERIFY(!GetConsoleWindow()->isVisible());
    }
    char16_t unit = 0;
    std::uint32_t read = 0;
    QVERIFY(!ReadConsoleW(input, &unit, 1, &read));  // no console any more
}

void ConsoleTest::messagesAreWrittenOnTheConsole()
{
    {
        TConsoleControl console;
        console.SetCursorTo(0, 3);
        // The text is UTF-8: C8 99 and C4 83 are two bytes each but must take one cell each, which
        // makes 20 characters and the blank after them.
        WriteMessageLine("Eroare: fi\xC8\x99ier lips\xC4\x83");
        QCOMPARE(Characters({0, 3}, 21), QStringLiteral(u"Eroare: fișier lipsă "));
        QCOMPARE(CursorOf(console), QPoint(0, 4));

        // The flush sends the first byte out alone. It must be held back until the second arrives;
        // shown separately, the two would give two wrong characters instead of one.
        Messages() << "\xC8" << std::flush;  // a character cut between two writes
        Messages() << "\x99" << std::flush;
        QCOMPARE(Characters({0, 4}, 2), QStringLiteral(u"ș "));
        QCOMPARE(CursorOf(console), QPoint(1, 4));
    }
    // With the console gone, messages go to std::cout again, so nothing keeps writing to a
    // destroyed object.
    QCOMPARE(&Messages(), &std::cout);
}

void ConsoleTest::standardInputGivesTypedLinesWithoutCr()
{
    {
        TConsoleControl console;
        const std::u16string longLine(255, u'x');  // its CR ends the first read of 256 units
        // All three lines are typed in advance, so no getline below has to wait. The long one has
        // its CR and LF in different reads: the CR must still be dropped and the LF still end the
        // line.
        TypeIntoConsole((u"\u0218tefan\rda\r" + longLine + u"\r").c_str());

        std::string line;
        QVERIFY(std::getline(StandardInput(), line));
        QCOMPARE(line, std::string("\xC8\x98tefan"));
        QVERIFY(std::getline(StandardInput(), line));
        QCOMPARE(line, std::string("da"));
        QVERIFY(std::getline(StandardInput(), line));
        QCOMPARE(line, std::string(255, 'x'));
    }
    QCOMPARE(&StandardInput(), &std::cin);
}

void ConsoleTest::waitingReadEndsWithEnterAndBlocksOtherWindows()
{
    TConsoleControl console;
    QWidget otherWindow;
    auto* button = new QPushButton(QStringLiteral("OK"), &otherWindow);
    otherWindow.show();
    QSignalSpy clicks(button, &QPushButton::clicked);
    QWidget* consoleWindow = GetConsoleWindow();
    // Starts as true, so the check for false below also proves that the timer ran and close() was
    // refused.
    bool otherWindowClosed = true;
    // Runs inside the waiting read. The click and the close are tried on the other window first,
    // while the console is certainly still waiting, and Return comes last because it ends the
    // read.
    QTimer::singleShot(0, [&] {
        QTest::mouseClick(button, Qt::LeftButton);
        otherWindowClosed = otherWindow.close();
        QTest::keyClicks(consoleWindow, QStringLiteral("nu"));
        QTest::keyClick(consoleWindow, Qt::Key_Backspace);
        QTest::keyClicks(consoleWindow, QStringLiteral("x"));
        QTest::keyClick(consoleWindow, Qt::Key_Return);
    });

    char16_t units[16] = {};
    std::uint32_t read = 0;
    QVERIFY(ReadConsoleW(GetStdHandle(StdInputHandle), units, 16, &read));
    // "nu" less one character is "n", then "x" and Enter: four units of the 16 there is room for.
    QCOMPARE(QString::fromStdU16String(std::u16string(units, read)), QStringLiteral("nx\r\n"));
    QCOMPARE(clicks.count(), 0);
    QVERIFY(!otherWindowClosed);
    QVERIFY(otherWindow.isVisible());
    QVERIFY(consoleWindow->isVisible());

    // The same click works now, so the other window was blocked only for the length of the read.
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(clicks.count(), 1);
}

void ConsoleTest::consoleOfASecondInstanceIsLeftAlone()
{
    TConsoleControl first;
    {
        TConsoleControl second;
        // The second object writes on the console that is already there, at its cursor, and does
        // not open one of its own.
        second.WriteText(u"z");
    }
    // Destroying the second object must not close the console, which belongs to the first; the
    // text written through the second stays too.
    QVERIFY(GetConsoleWindow());
    QCOMPARE(Characters({0, 0}, 1), QStringLiteral("z"));
}

// Creates the application object that must exist before any QWidget, the console window included,
// then runs the slots in the order of their declaration.
QTEST_MAIN(ConsoleTest)
#include "ConsoleTest.moc"
