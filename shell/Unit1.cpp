#include "shell/Unit1.h"

#include <QApplication>
#include <QButtonGroup>
#include <QDir>
#include <QGroupBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QProxyStyle>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStyleFactory>
#include <QStyleOption>

#include <stdexcept>
#include <string>
#include <vector>

#include "common/Date.h"
#include "common/Messages.h"
#include "common/Version.h"
#include "conversion/Transformations.h"
#include "formats/GisOutputs.h"
#include "shapefile/Shapefile1.h"
#include "shell/Fonts.h"
#include "shell/Unit2.h"
#include "shell/Unit3.h"
#include "shell/uConsoleClass.h"
#include "shell/platform/Console.h"
#include "shell/platform/Dialogs.h"
#include "shell/platform/HtmlHelp.h"

namespace krestel {

TConsoleControl* Console = nullptr;
TForm1* Form1 = nullptr;

namespace {

std::u16string Utf16(const char* text) { return QString::fromUtf8(text).toStdU16String(); }

// The wait cursor over every window of the program for the life of the
// object, shown at once (the job that follows keeps the event loop waiting).
class BusyPointer {
public:
    BusyPointer()
    {
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
    ~BusyPointer() { QGuiApplication::restoreOverrideCursor(); }
    BusyPointer(const BusyPointer&) = delete;
    BusyPointer& operator=(const BusyPointer&) = delete;
};

// Relative parts resolved against the current directory, "." and ".."
// segments removed.
QString ExpandFileName(const QString& path)
{
    return QDir::cleanPath(QDir::current().absoluteFilePath(path));
}

QPushButton* MakeButton(const QString& caption, const QRect& geometry, QWidget* parent)
{
    auto* button = new QPushButton(caption, parent);
    button->setGeometry(geometry);
    return button;
}

// Read-only; clicked into, the path can be selected and copied.
QLineEdit* MakePathEdit(const QRect& geometry, QWidget* parent)
{
    auto* edit = new QLineEdit(parent);
    edit->setReadOnly(true);
    edit->setFocusPolicy(Qt::ClickFocus);
    edit->setGeometry(geometry);
    return edit;
}

// The window's style, with a frame inside the button that has the focus,
// however the focus came there: Enter presses that button, not OK. Some
// styles mark only focus moved by the keyboard, and give the default button
// the same look as a focused one.
class FocusMarkStyle : public QProxyStyle {
public:
    FocusMarkStyle() : QProxyStyle(QStyleFactory::create(QApplication::style()->name())) {}

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override
    {
        QProxyStyle::drawControl(element, option, painter, widget);
        if (element != CE_PushButton || !(option->state & State_HasFocus))
            return;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, false);
        QPen pen(option->palette.color(QPalette::Active, QPalette::Highlight).darker(130), 2);
        pen.setJoinStyle(Qt::MiterJoin);
        painter->setPen(pen);
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(QRectF(option->rect).adjusted(2, 2, -2, -2));
        painter->restore();
    }
};

// Hides the console and clears it for the next run, also when the run is
// leaving by an exception. A report longer than the visible window leaves
// rows above it that the cursor's return to (0, 0) brings back into view:
// the whole buffer is blanked as well.
class ConsoleCleanUp {
public:
    ~ConsoleCleanUp()
    {
        Console->ClearScreen();
        Console->ClearBuffer();
        Console->SetCursorTo(0, 0);
        platform::ShowWindow(platform::GetConsoleWindow(), platform::HideWindowCommand);
    }
};

}  // namespace

TForm1::TForm1()
{
    setWindowTitle(QString(57, ' ') + "Krestel " KRESTEL_VERSION " - Transformarea fisierelor de tip shape (ShapeFile)");
    setFont(SansFont(11));
    setFixedSize(891, 233);
    BuildOptionGroup();
    BuildFileGroup();
    SetTabOrder();

    // Made after the buttons, so deleted after them.
    auto* style = new FocusMarkStyle;
    style->setParent(this);
    for (QPushButton* button : {Button1, Button6, HelpBtn, Button2, OKBtn, CancelBtn})
        button->setStyle(style);

    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    FormCreate();
}

void TForm1::BuildOptionGroup()
{
    RadioGroup1 = new QGroupBox(
        "Selectati, cu \"click\" sau cu Tab+taste directionale+Tab, butonul radio corespunzator optiunii de "
        "transformare! ",
        this);
    RadioGroup1->setGeometry(0, 0, 891, 129);
    RadioGroup1->setStyleSheet("QRadioButton { color: black; }");
    ItemGroup = new QButtonGroup(this);
    for (int n = 0; n < WindowOptionCount; ++n) {
        // Two columns: items 0 to 4 on the left.
        Items[n] = new QRadioButton(TransformationOfOption(n, 34)->itemText, RadioGroup1);
        Items[n]->setFont(NarrowSansFont(11));
        Items[n]->setGeometry(n < 5 ? 8 : 450, 18 + 21 * (n % 5), 436, 20);
        ItemGroup->addButton(Items[n], n);
    }
    SetItemIndex(0);
}

void TForm1::BuildFileGroup()
{
    GroupBox1 = new QGroupBox(
        "Selectati, cu \"click\" sau cu Tab+Enter, butoanele <Input ShapeFile...> si <Output ShapeFile...>!", this);
    GroupBox1->setGeometry(0, 135, 891, 98);
    Button1 = MakeButton("Input ShapeFile...", {64, 20, 129, 21}, GroupBox1);
    Edit1 = MakePathEdit({208, 20, 617, 21}, GroupBox1);
    Button6 = MakeButton("Output ShapeFile...", {64, 44, 129, 21}, GroupBox1);
    Edit2 = MakePathEdit({208, 44, 617, 21}, GroupBox1);
    HelpBtn = MakeButton("Help", {64, 68, 129, 25}, GroupBox1);
    Button2 = MakeButton("About...", {208, 68, 85, 25}, GroupBox1);
    OKBtn = MakeButton("OK", {608, 68, 89, 25}, GroupBox1);
    OKBtn->setDefault(true);
    CancelBtn = MakeButton("Cancel", {736, 68, 89, 25}, GroupBox1);

    connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    connect(Button6, &QPushButton::clicked, this, &TForm1::Button6Click);
    connect(HelpBtn, &QPushButton::clicked, this, &TForm1::HelpBtnClick);
    connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
    connect(OKBtn, &QPushButton::clicked, this, &TForm1::OKBtnClick);
    connect(CancelBtn, &QPushButton::clicked, this, &TForm1::CancelBtnClick);
}

void TForm1::SetTabOrder()
{
    std::vector<QWidget*> chain(Items.begin(), Items.end());
    // The bottom row, left to right: Help, About..., OK, Cancel.
    chain.insert(chain.end(), {Button1, Edit1, Button6, Edit2, HelpBtn, Button2, OKBtn, CancelBtn});
    for (std::size_t n = 1; n < chain.size(); ++n)
        setTabOrder(chain[n - 1], chain[n]);
    GiveTabOnlyToSelectedOption(false);
}

// Qt gives the Tab stop of a group to the option that last had the focus,
// which after a reset is no longer the selected one.
void TForm1::GiveTabOnlyToSelectedOption(bool focusInOptions)
{
    const int selected = ItemIndex() < 0 ? 0 : ItemIndex();
    for (int n = 0; n < 10; ++n)
        Items[n]->setFocusPolicy(n == selected && !focusInOptions ? Qt::StrongFocus : Qt::ClickFocus);
}

bool TForm1::focusNextPrevChild(bool next)
{
    GiveTabOnlyToSelectedOption(RadioGroup1->isAncestorOf(focusWidget()));
    return QWidget::focusNextPrevChild(next);
}

int TForm1::ItemIndex() const
{
    return ItemGroup->checkedId();
}

void TForm1::SetItemIndex(int index)
{
    Items[index]->setChecked(true);
}

void TForm1::FormCreate()
{
    WorkDir = QDir::currentPath().toStdString();
}

void TForm1::Button1Click()
{
    Edit1->setText(platform::AskOpenFileName(this, "Selectare Input Shapefile pentru transformare", "*.shp"));
}

void TForm1::Button6Click()
{
    Edit2->setText(
        platform::AskSaveFileName(this, "Nume Output Shapefile (care rezulta dupa transformare )", "*.shp"));
}

void TForm1::OKBtnClick()
{
    try {
        ZoneChosen = false;
        FatalError = 0;
        if (Edit1->text().isEmpty())
            return platform::ShowErrorBox("Nu ati introdus Input Shapefile");
        if (Edit2->text().isEmpty())
            return platform::ShowErrorBox("Nu ati introdus Output Shapefile");
        if (Edit1->text() == Edit2->text())
            return platform::ShowErrorBox("Input Shapefile identic cu Output Shapefile");
        Edit1->setText(ExpandFileName(Edit1->text()));
        Edit2->setText(ExpandFileName(Edit2->text()));
        RunWithPaths();
    } catch (...) {
        platform::HandleException(std::current_exception());
    }
}

void TForm1::RunWithPaths()
{
    std::exception_ptr failure;
    try {
        const int option = ItemIndex();
        if (Edit1->text().isEmpty() || Edit2->text().isEmpty())
            platform::ShowErrorBox("Input Shapefile sau Output Shapefile eronat");
        else if (option < 0 || option > 9)
            platform::ShowErrorBox("Nu ati selectat nici o optiune pentru transformare");
        else
            RunJob(option);
    } catch (...) {
        failure = std::current_exception();
    }
    if (FatalError == 1) {
        platform::ShowErrorBox("Eroare fatala de executie");
        platform::TerminateProgram(0);
        return;
    }
    ResetWindow();
    if (failure)
        std::rethrow_exception(failure);
}

void TForm1::RunJob(int option)
{
    if (OptionAsksForZone(option)) {
        OKBottomDlg->exec();
        if (!ZoneChosen || (ZoneNumber != 34 && ZoneNumber != 35))
            return;
    }
    const Transformation& transformation = *TransformationOfOption(option, ZoneNumber);
    const ConsoleCleanUp cleanUp;
    const std::string input = Edit1->text().toStdString();
    // A .prj naming another system than the option's source is reported and
    // the job goes on: the user chose the option knowingly.
    if (const auto described = ContradictingPrjSystem(transformation.source, input))
        WriteMessageLine("Atentie: Input .prj descrie " + SystemLabel(*described) + ", dar sistemul sursa ales este " +
                         SystemLabel(transformation.source));
    int result;
    {
        // The job runs on the window's thread: the busy pointer says so
        // until its end, before the console waits for Enter.
        const BusyPointer busy;
        // The job takes the codes as the window has always passed them.
        result = TransformShapefile(Describe(transformation.source).windowCode,
                                    Describe(transformation.target).windowCode, input, Edit2->text().toStdString(),
                                    GisExtras(transformation.target));
    }
    ShowReport(transformation, result);
}

void TForm1::ShowReport(const Transformation& transformation, int result)
{
    platform::ShowWindow(platform::GetConsoleWindow(), platform::ShowAndActivateCommand);
    if (result == 0 && transformation.tmZone == 0) {
        Console->WriteText(Utf16(transformation.endLine));
        Console->WriteText(u"\r\n");
    } else if (result == 0) {
        Messages() << transformation.endLine << ZoneNumber << "\r\n" << std::flush;
        if (!Messages())
            throw std::runtime_error("Scrierea la consola a esuat");
    } else {
        Console->WriteText(u"\r\n");
    }
    Console->WriteText(u"Tastati Enter ...");
    std::string line;
    if (!std::getline(platform::StandardInput(), line)) {
        platform::StandardInput().clear();  // the next run waits again
        throw std::runtime_error("Citirea de la consola a esuat");
    }
}

void TForm1::ResetWindow()
{
    Edit1->clear();
    Edit2->clear();
    SetItemIndex(0);
}

void TForm1::CancelBtnClick()
{
    platform::TerminateProgram(0);
}

void TForm1::HelpBtnClick()
{
    platform::ApplicationHelpFile() = QString::fromStdString(WorkDir) + "/pKrestel.chm";
    platform::HtmlHelpW(nullptr, platform::ApplicationHelpFile(), platform::HelpDisplayTableOfContents, 0);
}

void TForm1::Button2Click()
{
    Form3->exec();
}

void TForm1::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        CancelBtn->click();
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        auto* focused = qobject_cast<QPushButton*>(focusWidget());
        (focused ? focused : OKBtn)->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace krestel
