/*
 * Emulates a Windows-style text console inside the Qt program, behind functions shaped like the
 * Win32 console calls. AllocConsole creates one shared ConsoleState and binds the message stream
 * to it; until then, and after FreeConsole, the calls fail or return null or zero handles. Output
 * bytes are decoded from UTF-8 and written into the model through WriteConsoleW. Reading runs the
 * other way: StandardInput pulls from ReadConsoleW, which waits in a nested event loop until the
 * model holds a typed line, then encodes it as UTF-8.
 */
#include "shell/platform/Console.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QPointer>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QWindow>
#include <iostream>
#include <iterator>
#include <memory>
#include <streambuf>
#include <string>
#include <utility>

#include "common/Messages.h"
#include "shell/platform/ConsoleModel.h"
#include "shell/platform/ConsoleWindow.h"

namespace krestel::platform {

namespace {

// Handles start at 1 because GetStdHandle returns 0 for "no handle".
constexpr ConsoleHandle InputHandle = 1;
constexpr ConsoleHandle OutputHandle = 2;
constexpr ConsoleHandle ErrorHandle = 3;

// The message stream's UTF-8 bytes, written to the console as they come; a
// sequence cut between two writes is completed by the next.
class ConsoleOutputBuffer : public std::streambuf {
protected:
    // No put area is ever set, so single characters arrive here one by one and nothing is left to
    // flush.
    int_type overflow(int_type ch) override
    {
        if (traits_type::eq_int_type(ch, traits_type::eof()))
            return traits_type::not_eof(ch);
        const char byte = traits_type::to_char_type(ch);
        return Write(&byte, 1) ? ch : traits_type::eof();
    }

    std::streamsize xsputn(const char* bytes, std::streamsize count) override
    {
        return Write(bytes, count) ? count : 0;
    }

private:
    // The decoder keeps an unfinished sequence between calls. For U+0103, sent as C4 and then 83,
    // the first call writes an empty text and still succeeds; the second writes the one character.
    bool Write(const char* bytes, std::streamsize count)
    {
        const QString decoded = decoder_.decode(QByteArrayView(bytes, count));
        const std::u16string text = decoded.toStdU16String();
        std::uint32_t written = 0;
        return WriteConsoleW(OutputHandle, text.data(), static_cast<std::uint32_t>(text.size()), &written);
    }

    QStringDecoder decoder_{QStringDecoder::Utf8};
};

// The console's typed lines as UTF-8 bytes, each ending with LF alone.
class ConsoleInputBuffer : public std::streambuf {
protected:
    int_type underflow() override
    {
        // A loop, because a read can succeed and yield no bytes: one that brings only a CR is held
        // back whole.
        while (gptr() == egptr()) {
            if (!ReadBytes())
                return traits_type::eof();
        }
        return traits_type::to_int_type(*gptr());
    }

private:
    bool ReadBytes()
    {
        char16_t units[256];
        std::uint32_t count = 0;
        if (!ReadConsoleW(InputHandle, units, std::size(units), &count) || count == 0)
            return false;
        // The encoder also keeps state, so a surrogate pair split between two reads still becomes
        // one character. The bytes live in a member because the get area set below points into
        // them until the next read.
        bytes_ = encoder_(WithoutCrBeforeLf(QStringView(units, count)));
        setg(bytes_.data(), bytes_.data(), bytes_.data() + bytes_.size());
        return true;
    }

    // A CR that ends one read is held until the next read shows what follows.
    QString WithoutCrBeforeLf(QStringView units)
    {
        // With reads of "a\r" and "\n", the first gives "a" and holds the CR; the second sees
        // "\r\n" and gives "\n". A CR followed by anything else is passed on unchanged.
        QString text = heldCr_ ? QStringLiteral("\r") : QString();
        text += units;
        heldCr_ = text.endsWith(u'\r');
        if (heldCr_)
            text.chop(1);
        return text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    }

    QStringEncoder encoder_{QStringEncoder::Utf8};
    QByteArray bytes_;
    bool heldCr_ = false;
};

// The member order matters: each stream is built on the buffer declared before it, and the window,
// which refers to the model, is destroyed before the model.
struct ConsoleState {
    ConsoleModel model;
    std::unique_ptr<ConsoleWindow> window;  // only in a widget application
    ConsoleOutputBuffer outputBuffer;
    std::ostream output{&outputBuffer};
    ConsoleInputBuffer inputBuffer;
    std::istream input{&inputBuffer};
    // Points to the loop on WaitForLine's stack while a read waits, and is null otherwise.
    QEventLoop* waitingRead = nullptr;
};

// Not destroyed at exit: a process that ends without FreeConsole leaves its
// console to the system, and the window must not be deleted after the
// application object has gone.
ConsoleState* console = nullptr;

// Output and error share one screen, so both handles are accepted wherever text or attributes are
// written or read.
bool IsOutput(ConsoleHandle handle)
{
    return console && (handle == OutputHandle || handle == ErrorHandle);
}

bool IsInput(ConsoleHandle handle)
{
    return console && handle == InputHandle;
}

// Events not listed, such as paints and timers, still pass, so the blocked windows keep redrawing
// while a read waits.
bool IsUserInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Shortcut:
    case QEvent::ShortcutOverride:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::TabletMove:
    case QEvent::Close:
        return true;
    default:
        return false;
    }
}

// While installed, the application's windows other than the console take no
// input and cannot be closed, as a program busy reading its console would.
class InputToConsoleOnly : public QObject {
public:
    // The filter sits on the application object, so it sees events for the objects of the GUI
    // thread before they do; it must go as soon as the wait ends.
    explicit InputToConsoleOnly(QWidget* console) : console_(console) { qApp->installEventFilter(this); }
    ~InputToConsoleOnly() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* receiver, QEvent* event) override
    {
        if (!IsUserInput(event->type()) || IsInConsole(receiver))
            return false;
        // A close event starts out accepted, so swallowing it alone would still let the window
        // close.
        if (event->type() == QEvent::Close)
            event->ignore();  // keeps the window open
        return true;
    }

private:
    bool IsInConsole(QObject* receiver) const
    {
        if (!console_)
            return false;
        // Input reaches the native QWindow before the widget, so both kinds of receiver must be
        // recognised. Child widgets count through their top-level window.
        if (auto* widget = qobject_cast<QWidget*>(receiver))
            return widget->window() == console_;
        return receiver == console_->windowHandle();
    }

    QPointer<QWidget> console_;
};

// Shows the console and runs a nested event loop until a line has been
// typed. False when there is no window to type in or another read waits
// already, or when the window was closed, the console freed or the
// application told to quit meanwhile.
bool WaitForLine()
{
    // Events handled in the nested loop may free the console, so the pointer is kept here to
    // compare with the global afterwards.
    ConsoleState* const state = console;
    // Only one read may wait, since waitingRead can name just one loop.
    if (!state->window || state->waitingRead)
        return false;
    ConsoleWindow* const window = state->window.get();
    QEventLoop loop;
    QObject::connect(window, &ConsoleWindow::closed, &loop, &QEventLoop::quit);
    // FreeConsole deletes the window, and this signal then ends the wait.
    QObject::connect(window, &QObject::destroyed, &loop, &QEventLoop::quit);
    ShowWindow(window, ShowAndActivateCommand);
    const InputToConsoleOnly block(window);
    state->waitingRead = &loop;
    loop.exec();
    // The state is gone in this case, so it must not be touched, not even to reset waitingRead.
    if (console != state)
        return false;
    state->waitingRead = nullptr;
    // The loop can also end without a line; the read then fails and the input stream reports end
    // of file.
    return state->model.HasInput();
}

}  // namespace

bool AllocConsole()
{
    if (console)
        return false;
    console = new ConsoleState;
    // Without a widget application the model still takes output, but a read that would have to
    // wait fails at once.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()))
        console->window = std::make_unique<ConsoleWindow>(console->model);
    BindMessages(&console->output);
    return true;
}

bool FreeConsole()
{
    if (!console)
        return false;
    // Unbound first, so that the message stream does not keep pointing at a deleted one. The
    // global is cleared before the deletion starts, so code run by the destructors finds no
    // console.
    BindMessages(nullptr);
    delete std::exchange(console, nullptr);
    return true;
}

ConsoleHandle GetStdHandle(std::uint32_t which)
{
    if (!console)
        return 0;
    switch (which) {
    case StdInputHandle:
        return InputHandle;
    case StdOutputHandle:
        return OutputHandle;
    case StdErrorHandle:
        return ErrorHandle;
    default:
        return 0;
    }
}

bool GetConsoleScreenBufferInfo(ConsoleHandle output, ScreenBufferInfo* info)
{
    if (!IsOutput(output) || !info)
        return false;
    const ConsoleModel& model = console->model;
    info->size = {ConsoleColumns, ConsoleBufferRows};
    info->cursorPosition = model.Cursor();
    info->attributes = model.Attribute();
    info->window = model.Window();
    info->maximumWindowSize = {ConsoleColumns, ConsoleWindowRows};
    return true;
}

// True means that the arguments were accepted; how many cells were filled is the model's count in
// written.
bool FillConsoleOutputCharacterW(ConsoleHandle output, char16_t character, std::uint32_t length, CellCoord start,
                                 std::uint32_t* written)
{
    if (!IsOutput(output) || !written)
        return false;
    *written = console->model.FillCharacters(character, length, start);
    return true;
}

bool FillConsoleOutputAttribute(ConsoleHandle output, std::uint16_t attribute, std::uint32_t length, CellCoord start,
                                std::uint32_t* written)
{
    if (!IsOutput(output) || !written)
        return false;
    *written = console->model.FillAttributes(attribute, length, start);
    return true;
}

bool SetConsoleTextAttribute(ConsoleHandle output, std::uint16_t attribute)
{
    if (!IsOutput(output))
        return false;
    console->model.SetAttribute(attribute);
    return true;
}

bool SetConsoleCursorPosition(ConsoleHandle output, CellCoord position)
{
    // The handle is tested first, so the model is reached only when a console exists; the model
    // may still refuse the position.
    return IsOutput(output) && console->model.MoveCursor(position);
}

bool GetConsoleCursorInfo(ConsoleHandle output, CursorInfo* info)
{
    if (!IsOutput(output) || !info)
        return false;
    info->size = console->model.CursorSize();
    // Visible is reported as -1, while SetConsoleCursorInfo takes any non-zero value as visible,
    // so a shape read here can be passed back unchanged.
    info->visible = console->model.CursorVisible() ? -1 : 0;
    return true;
}

bool SetConsoleCursorInfo(ConsoleHandle output, const CursorInfo* info)
{
    return IsOutput(output) && info && console->model.SetCursorShape(info->size, info->visible != 0);
}

bool SetConsoleTitleW(const char16_t* title)
{
    if (!console || !title)
        return false;
    console->model.SetTitle(title);
    return true;
}

// The count is in UTF-16 units, not characters, and is reported back in full.
bool WriteConsoleW(ConsoleHandle output, const char16_t* text, std::uint32_t count, std::uint32_t* written)
{
    if (!IsOutput(output) || !text || !written)
        return false;
    console->model.Write(std::u16string_view(text, count));
    *written = count;
    return true;
}

bool ReadConsoleW(ConsoleHandle input, char16_t* buffer, std::uint32_t capacity, std::uint32_t* read)
{
    if (!IsInput(input) || !buffer || !read)
        return false;
    // Input already in the model is handed over at once; only an empty model shows the window and
    // waits.
    if (!console->model.HasInput() && !WaitForLine())
        return false;
    *read = console->model.TakeInput(buffer, capacity);
    return true;
}

bool ReadConsoleOutputCharacterW(ConsoleHandle output, char16_t* characters, std::uint32_t length, CellCoord start,
                                 std::uint32_t* read)
{
    if (!IsOutput(output) || !characters || !read)
        return false;
    *read = console->model.ReadCharacters(characters, length, start);
    return true;
}

bool ReadConsoleOutputAttribute(ConsoleHandle output, std::uint16_t* attributes, std::uint32_t length,
                                CellCoord start, std::uint32_t* read)
{
    if (!IsOutput(output) || !attributes || !read)
        return false;
    *read = console->model.ReadAttributes(attributes, length, start);
    return true;
}

// Null without a console or without a widget application; ShowWindow answers null with false, so
// callers can pass the result straight on.
ConsoleWindowHandle GetConsoleWindow()
{
    return console ? console->window.get() : nullptr;
}

bool ShowWindow(ConsoleWindowHandle window, int command)
{
    if (!window)
        return false;
    switch (command) {
    case ShowAndActivateCommand:
        window->show();
        window->raise();
        window->activateWindow();
        return true;
    case HideWindowCommand:
        window->hide();
        return true;
    default:
        return false;
    }
}

void TypeIntoConsole(const char16_t* text)
{
    if (!console || !text)
        return;
    for (; *text; ++text)
        console->model.Type(*text);
    // The waiting read is woken only after the whole text is in, and only if the model then has
    // input to give; otherwise it goes on waiting.
    if (console->waitingRead && console->model.HasInput())
        console->waitingRead->quit();
}

// The reference into the console is valid only until FreeConsole, so callers should ask again for
// each use.
std::istream& StandardInput()
{
    return console ? console->input : std::cin;
}

}  // namespace krestel::platform
