#include "shell/platform/HtmlHelp.h"

#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "common/Version.h"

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

// The program's own help: the text, and under it a button that closes the
// window. Esc closes it as well; closing only hides it, the next help call
// shows it again.
class BuiltInHelpWindow : public QWidget {
public:
    BuiltInHelpWindow()
    {
        setWindowTitle("Krestel " KRESTEL_VERSION " - Ajutor");

        auto* text = new QTextBrowser(this);
        text->setOpenExternalLinks(false);
        text->setHtml(BuiltInHelpHtml());

        auto* closeButton = new QPushButton("Inchide", this);
        closeButton->setAutoDefault(true);  // Enter presses it when it has the focus
        connect(closeButton, &QPushButton::clicked, this, &QWidget::close);

        // Tab leaves the text after its last link and reaches the button.
        auto* buttonRow = new QHBoxLayout;
        buttonRow->setContentsMargins(8, 6, 8, 6);
        buttonRow->addStretch();
        buttonRow->addWidget(closeButton);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        layout->addWidget(text);
        layout->addLayout(buttonRow);

        text->setFocus();
        resize(760, 640);
    }

protected:
    // The text passes Esc on to its window.
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() == Qt::Key_Escape) {
            close();
            return;
        }
        QWidget::keyPressEvent(event);
    }
};

void ShowBuiltInHelp()
{
    static BuiltInHelpWindow* window = nullptr;
    if (!window)
        window = new BuiltInHelpWindow;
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
