/*
 * Sends each box, file dialog and program end through a replaceable function kept in this file. An
 * empty function selects the real action, so the setters both install a replacement and, given an
 * empty one, restore the default.
 */
#include "shell/platform/Dialogs.h"

#include <QFileDialog>
#include <QMessageBox>

#include <cstdlib>

namespace krestel::platform {

namespace {

void RealErrorBox(const QString& text)
{
    // Without a parent; exec runs a nested event loop and returns once the box is closed.
    QMessageBox box(QMessageBox::Critical, "Error", text, QMessageBox::Ok);
    box.exec();
}

QString RealOpenDialog(QWidget* parent, const QString& title, const QString& filter)
{
    return QFileDialog::getOpenFileName(parent, title, QString(), filter);
}

QString RealSaveDialog(QWidget* parent, const QString& title, const QString& filter)
{
    // An existing file's name comes back without a question, so a caller that wants one must ask
    // itself.
    return QFileDialog::getSaveFileName(parent, title, QString(), filter, nullptr,
                                        QFileDialog::DontConfirmOverwrite);
}

ErrorBoxFunction errorBox;
FileDialogFunction openDialog;
FileDialogFunction saveDialog;
TerminateFunction terminate;

}  // namespace

void ShowErrorBox(const QString& text)
{
    errorBox ? errorBox(text) : RealErrorBox(text);
}

void SetErrorBoxFunction(ErrorBoxFunction function)
{
    errorBox = std::move(function);
}

QString AskOpenFileName(QWidget* parent, const QString& title, const QString& filter)
{
    return openDialog ? openDialog(parent, title, filter) : RealOpenDialog(parent, title, filter);
}

QString AskSaveFileName(QWidget* parent, const QString& title, const QString& filter)
{
    return saveDialog ? saveDialog(parent, title, filter) : RealSaveDialog(parent, title, filter);
}

void SetOpenFileDialog(FileDialogFunction function)
{
    openDialog = std::move(function);
}

void SetSaveFileDialog(FileDialogFunction function)
{
    saveDialog = std::move(function);
}

// std::exit doesn't return and doesn't destroy the callers' local objects; a replacement may
// return, and then the caller's code goes on.
void TerminateProgram(int status)
{
    if (terminate)
        terminate(status);
    else
        std::exit(status);
}

void SetTerminateFunction(TerminateFunction function)
{
    terminate = std::move(function);
}

void HandleException(const std::exception_ptr& exception)
{
    try {
        // Rethrowing is how the stored exception's type is found again; the pointer must not be
        // null.
        std::rethrow_exception(exception);
    } catch (const std::exception& error) {
        ShowErrorBox(QString::fromUtf8(error.what()));
    } catch (...) {
        ShowErrorBox("Eroare necunoscuta");
    }
}

}  // namespace krestel::platform
