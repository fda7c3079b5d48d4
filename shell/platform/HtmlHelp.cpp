#include "shell/platform/HtmlHelp.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTextBrowser>

// The help is compiled into a static library: its resources are registered
// by hand before the first use.
static void RegisterHelpResources()
{
    static const bool registered = [] {
        Q_INIT_RESOURCE(help);
        return true;
    }();
    (void)registered;
}

namespace krestel::platform {

namespace {

HtmlHelpFunction replacement;

// The viewer programs that show compiled HTML help, in order of preference.
QString InstalledViewer()
{
    for (const char* name : {"xchm", "kchmviewer"}) {
        const QString path = QStandardPaths::findExecutable(name);
        if (!path.isEmpty())
            return path;
    }
    return {};
}

void ShowBuiltInHelp()
{
    static QTextBrowser* window = nullptr;
    if (!window) {
        window = new QTextBrowser;
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        window->setWindowTitle("Krestel 2.01 - Ajutor");
        window->setOpenExternalLinks(false);
        window->setHtml(BuiltInHelpHtml());
        window->resize(760, 640);
    }
    window->show();
    window->raise();
    window->activateWindow();
}

}  // namespace

void HtmlHelpW(QWidget*, const QString& helpFile, unsigned command, std::uintptr_t)
{
    if (replacement) {
        replacement(helpFile, command);
        return;
    }
    if (command != HelpDisplayTableOfContents)
        return;
    const QString viewer = InstalledViewer();
    // The file name goes to the viewer as one argument; no shell is involved.
    if (!viewer.isEmpty() && QFileInfo(helpFile).isFile() && QProcess::startDetached(viewer, {helpFile}))
        return;
    ShowBuiltInHelp();
}

void SetHtmlHelpFunction(HtmlHelpFunction function)
{
    replacement = std::move(function);
}

QString& ApplicationHelpFile()
{
    static QString file;
    return file;
}

QString BuiltInHelpHtml()
{
    RegisterHelpResources();
    QFile file(":/help/krestel-help.html");
    file.open(QIODevice::ReadOnly);
    return QString::fromUtf8(file.readAll());
}

}  // namespace krestel::platform
