// The modal boxes and file dialogs the windows use, and how the program
// ends: small replaceable functions, so tests can record messages, answer
// dialogs and see an ending without the process going away.
#pragma once

#include <QString>

#include <exception>
#include <functional>

class QWidget;

namespace krestel::platform {

// Modal message box: error icon, title "Error", one OK button.
using ErrorBoxFunction = std::function<void(const QString& text)>;
void ShowErrorBox(const QString& text);
void SetErrorBoxFunction(ErrorBoxFunction function);  // empty: the real box

// File dialogs: the chosen file's full path, or an empty text when the user
// cancels. The save dialog adds no extension and does not ask before
// overwriting.
using FileDialogFunction = std::function<QString(QWidget* parent, const QString& title, const QString& filter)>;
QString AskOpenFileName(QWidget* parent, const QString& title, const QString& filter);
QString AskSaveFileName(QWidget* parent, const QString& title, const QString& filter);
void SetOpenFileDialog(FileDialogFunction function);  // empty: the real dialog
void SetSaveFileDialog(FileDialogFunction function);

// Ends the program at once with `status` (normal termination).
using TerminateFunction = std::function<void(int status)>;
void TerminateProgram(int status);
void SetTerminateFunction(TerminateFunction function);  // empty: std::exit

// The application's default handler for an exception that left an event
// handler: an error box with its description; the windows stay open.
void HandleException(const std::exception_ptr& exception);

}  // namespace krestel::platform
