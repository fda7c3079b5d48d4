// krestel-gui: the window front end. Start-up and shutdown in this order:
// the application, its help file and title, the main window (which records
// the working directory), the zone dialog, the About box, the console
// (hidden at once); then the message loop; then the console is freed.
#include <QApplication>

#include "shell/Unit1.h"
#include "shell/Unit2.h"
#include "shell/Unit3.h"
#include "shell/uConsoleClass.h"
#include "shell/platform/Console.h"
#include "shell/platform/HtmlHelp.h"

int main(int argc, char** argv)
{
    using namespace krestel;
    QApplication application(argc, argv);
    platform::ApplicationHelpFile() = "pKrestel.chm";  // replaced before every help call
    QApplication::setApplicationName("Krestel 1.0");  // the taskbar and window-class name

    Form1 = new TForm1;
    OKBottomDlg = new TOKBottomDlg;
    Form3 = new TForm3;
    Console = new TConsoleControl;
    platform::ShowWindow(platform::GetConsoleWindow(), platform::HideWindowCommand);

    Form1->show();
    const int status = application.exec();
    delete Console;
    delete Form3;
    delete OKBottomDlg;
    delete Form1;
    return status;
}
