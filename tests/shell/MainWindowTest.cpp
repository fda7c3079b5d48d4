// The main window driven through its handlers, with the dialogs, the message
// box and the program's end replaced, on the real console model.
#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QButtonGroup>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>

#include <functional>

#include "common/Date.h"
#include "conversion/Transformations.h"
#include "formats/GisOutputs.h"
#include "geodesy/GridFile.h"
#include "output/OutputFiles.h"
#include "shapefile/Shapefile1.h"
#include "shell/Unit1.h"
#include "shell/Unit2.h"
#include "shell/Unit3.h"
#include "shell/uConsoleClass.h"
#include "shell/platform/Console.h"
#include "shell/platform/Dialogs.h"
#include "shell/platform/HtmlHelp.h"

using namespace krestel;

namespace {

// The visible window of the console, one text line per row, trailing blanks
// dropped, blank rows at the end dropped.
QString ConsoleText()
{
    // The text is read back from the console's own screen cells, so the tests compare what a user
    // would see and not what was sent to it.
    const platform::ConsoleHandle out = platform::GetStdHandle(platform::StdOutputHandle);
    platform::ScreenBufferInfo info{};
    platform::GetConsoleScreenBufferInfo(out, &info);
    QStringList rows;
    // Top and Bottom are both rows of the window, hence <=; with Top 0 and Bottom 24 the loop
    // reads 25 rows.
    for (int y = info.window.Top; y <= info.window.Bottom; ++y) {
        char16_t cells[platform::ConsoleColumns];
        std::uint32_t read = 0;
        platform::ReadConsoleOutputCharacterW(out, cells, platform::ConsoleColumns,
                                              {0, static_cast<std::int16_t>(y)}, &read);
        // The cells carry no terminating zero, so the count in `read` bounds the string. trimmed()
        // takes blanks off both ends, which is why the expected texts have no indentation.
        rows << QString::fromUtf16(cells, read).trimmed();
    }
    // Blank rows between lines of text stay; the failure tests rely on this when they expect
    // "\n\n" before "Tastati Enter ...".
    while (!rows.isEmpty() && rows.last().isEmpty())
        rows.removeLast();
    return rows.join('\n');
}

// Tab, or Shift+Tab, pressed in the widget that has the focus; the widget
// that has it then.
QWidget* PressTab(Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    // Needs a widget with the focus, so the window has to be shown and active before the first
    // call. The key goes through Qt's normal event handling, so the real tab order decides where
    // the focus lands.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, modifiers);
    return QApplication::focusWidget();
}

// Draws the widget in its present state into an image. Two such images are compared pixel by pixel
// to tell whether the focus changes the look, without depending on a particular style.
QImage Rendered(QWidget* widget)
{
    return widget->grab().toImage();
}

// Searches hidden windows too, since topLevelWidgets() lists them as well. The result is null if
// no window bears the title, so callers check it before use.
QWidget* BuiltInHelpWindow()
{
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->windowTitle() == "Krestel 2.01 - Ajutor")
            return window;
    return nullptr;
}

// A file system that notes the pointer while the job puts its output in place.
struct PointerWatch : OutputFileSystem {
    // Once set it stays set: a single SyncFile call under the wait cursor is enough, whatever the
    // pointer is during later calls.
    bool busy = false;
    bool SyncFile(const std::string& path) override
    {
        // overrideCursor() is null when no override is in force, so the shape may be read only
        // after that check.
        const QCursor* cursor = QGuiApplication::overrideCursor();
        busy = busy || (cursor && cursor->shape() == Qt::WaitCursor);
        // The real work is still done by the base class, so the job under watch writes its output
        // as usual.
        return OutputFileSystem::SyncFile(path);
    }
};

}  // namespace

// QtTest calls init() before and cleanup() after each test function, and for a data-driven one
// around each row. Tests therefore start with fresh forms, a fresh folder and empty records, and
// may damage the files in it.
class MainWindowTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir* dir = nullptr;
    // Texts of the message boxes in the order they came. The replacement only records them, so no
    // test stops at a box.
    QStringList boxes;
    // Exit statuses the program asked for. The replacement returns to its caller, so the code
    // after a request to end still runs in a test.
    QList<int> endings;
    QStringList consoleAtWait;  // the console's text each time it waited for Enter
    std::function<void()> answerZoneDialog;
    // Item selected in the zone dialog at the last moment it was seen open, before it was
    // answered. -2 differs from the indexes 0 and 1 that the tests expect, so it cannot pass for a
    // dialog that opened.
    int zoneItemWhenOpened = -2;

    QString Path(const QString& name) const { return dir->filePath(name); }

    void CopyFromRepository(const QString& folder, const QString& name)
    {
        // A failed QVERIFY leaves only this helper, not its caller, but it does mark the test as
        // failed.
        QVERIFY(QFile::copy(QString(KRESTEL_SOURCE_DIR) + "/data/" + folder + "/" + name, Path(name)));
    }

    // Runs OK with the given option and paths. While the run waits, the zone
    // dialog is answered by `answerZoneDialog` and the console by Enter,
    // after its text was kept.
    void RunOption(int option, const QString& input, const QString& output)
    {
        Form1->SetItemIndex(option);
        // The path fields are read-only for the user; setText() still works on them, so no file
        // dialog is needed here.
        Form1->Edit1->setText(input);
        Form1->Edit2->setText(output);
        // OKBtnClick() returns only when the run is over, so the answers must come from a timer
        // that ticks inside the event loops of the dialog and the console. It has to be started
        // before the click. Being local, it stops when RunOption returns and cannot answer
        // anything later.
        QTimer helper;
        connect(&helper, &QTimer::timeout, this, [this] {
            // A visible console is taken to mean a wait for Enter. The text is kept before the key
            // is typed, because after Enter the run goes on and clears the console.
            if (OKBottomDlg->isVisible()) {
                zoneItemWhenOpened = OKBottomDlg->ItemIndex();
                answerZoneDialog();
            } else if (platform::GetConsoleWindow()->isVisible()) {
                consoleAtWait << ConsoleText();
                platform::TypeIntoConsole(u"\r");
            }
        });
        helper.start(5);
        Form1->OKBtnClick();
    }

    void ChooseZone(QRadioButton* item)
    {
        // Nothing is clicked yet; the function is stored and runs when the dialog opens. It keeps
        // the pointer to the button, so `item` must belong to the current OKBottomDlg.
        answerZoneDialog = [item] {
            item->setChecked(true);
            OKBottomDlg->OKBtn->click();
        };
    }

private slots:
    void init()
    {
        dir = new QTemporaryDir;
        QVERIFY(dir->isValid());
        // A shapefile is a set of files, so the three parts are copied together. No .prj is
        // copied, which leaves the inputs without a stated system until a test adds one.
        for (const char* ext : {".shp", ".shx", ".dbf"}) {
            CopyFromRepository("sample", QString("towns_etrs89") + ext);
            CopyFromRepository("sample", QString("towns_st70") + ext);
        }
        // The grids are copied so that tests can delete or truncate them without touching the
        // repository.
        for (const char* grid : {QuasigeoidGridName, Stereo70GridName, Stereo30GridName})
            CopyFromRepository("grids", grid);

        Form1 = new TForm1;
        OKBottomDlg = new TOKBottomDlg;
        Form3 = new TForm3;
        Console = new TConsoleControl;
        // The console must start hidden, since the timer in RunOption types Enter as soon as it
        // sees the console visible.
        platform::ShowWindow(platform::GetConsoleWindow(), platform::HideWindowCommand);
        // Points the program at the temporary folder, where the grid copies lie; removing a copy
        // there is what makes a run fail in the tests further down.
        WorkDir = dir->path().toStdString();

        boxes.clear();
        endings.clear();
        consoleAtWait.clear();
        platform::SetErrorBoxFunction([this](const QString& text) { boxes << text; });
        platform::SetTerminateFunction([this](int status) { endings << status; });
        // Default answer for the zone dialog, so tests that do not care about the zone run in 34.
        // It comes after the dialog is created because it reads the button from it.
        ChooseZone(OKBottomDlg->Zone34);
    }

    void cleanup()
    {
        delete Console;
        delete Form3;
        delete OKBottomDlg;
        delete Form1;
        Console = nullptr;
        // The replacements capture this object and write to its lists; taking them out ends their
        // use with the test.
        platform::SetErrorBoxFunction(nullptr);
        platform::SetTerminateFunction(nullptr);
        // Deleting the QTemporaryDir removes the folder with all that the test wrote in it.
        delete dir;
    }

    void earlyMessagesLeaveTheWindowAsItWas_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("message");
        QTest::newRow("no input") << "" << "/d/out.shp" << "Nu ati introdus Input Shapefile";
        QTest::newRow("no output") << "/d/in.shp" << "" << "Nu ati introdus Output Shapefile";
        QTest::newRow("same text") << "/d/in.shp" << "/d/in.shp" << "Input Shapefile identic cu Output Shapefile";
    }
    void earlyMessagesLeaveTheWindowAsItWas()
    {
        QFETCH(QString, input);
        QFETCH(QString, output);
        QFETCH(QString, message);
        // Option 4 is chosen because a reset selects 0: finding 4 afterwards proves that no reset
        // took place. The paths need not exist, as the run ends before the job starts.
        RunOption(4, input, output);
        QCOMPARE(boxes, QStringList{message});
        QCOMPARE(Form1->Edit1->text(), input);
        QCOMPARE(Form1->Edit2->text(), output);
        QCOMPARE(Form1->ItemIndex(), 4);
        QVERIFY(consoleAtWait.isEmpty());
    }

    // Paths differing only in letter case are different files here: the job runs.
    void aSuccessfulRunShowsTheEndLineThenResets()
    {
        RunOption(0, Path("towns_etrs89.shp"), Path("TOWNS_ETRS89.shp"));
        QVERIFY(boxes.isEmpty());
        // The console holds two rows here: the end line and the prompt. The adjacent literals form
        // one string, so the list has one entry, meaning one wait.
        QCOMPARE(consoleAtWait, QStringList{"Sfarsit optiune [L,B,(h)]_ETRS89 --> [E,N,(H)]_Stereo 70, (Marea "
                                            "Neagra 75)\nTastati Enter ..."});
        QVERIFY(QFile::exists(Path("TOWNS_ETRS89.dbf")));
        QCOMPARE(Form1->Edit1->text(), QString());
        QCOMPARE(Form1->Edit2->text(), QString());
        QCOMPARE(Form1->ItemIndex(), 0);
        // The text seen during the wait is gone after the run and the console is hidden again, so
        // the next run starts on an empty one.
        QCOMPARE(ConsoleText(), QString());
        QVERIFY(!platform::GetConsoleWindow()->isVisible());
    }

    void theJobShowsTheBusyPointerAndTheConsoleWaitsWithout()
    {
        PointerWatch watch;
        SetOutputFileSystem(&watch);
        QList<bool> busyAtWait;
        QTimer atWait;
        // A second timer samples the pointer while the console is visible. It ticks every 1 ms
        // against the helper's 5 ms, to get samples in before Enter is typed.
        connect(&atWait, &QTimer::timeout, this, [&] {
            if (platform::GetConsoleWindow()->isVisible())
                busyAtWait << (QGuiApplication::overrideCursor() != nullptr);
        });
        atWait.start(1);
        RunOption(0, Path("towns_etrs89.shp"), Path("busy"));
        // `watch` lives on the stack, so it must be taken out before any check below can return
        // from the function.
        SetOutputFileSystem(nullptr);
        QVERIFY(watch.busy);
        // Without a sample the next check would pass while proving nothing.
        QVERIFY(!busyAtWait.isEmpty());
        QVERIFY(!busyAtWait.contains(true));
        QVERIFY(QGuiApplication::overrideCursor() == nullptr);
    }

    void relativePathsAreExpanded()
    {
        const QString previous = QDir::currentPath();
        QDir::setCurrent(dir->path());
        // No folder "sub" is made, so the input opens only if "sub/.." is resolved in the text of
        // the path. The output "./back" has no extension and ends up as back.shp.
        RunOption(5, "sub/../towns_st70.shp", "./back");
        // Restored before the checks, because a failed QVERIFY returns at once and would leave
        // later tests in a folder that is then deleted.
        QDir::setCurrent(previous);
        QVERIFY(boxes.isEmpty());
        QVERIFY(QFile::exists(Path("back.shp")));
    }

    void everyOptionConvertsTheSample()
    {
        // Each output feeds the options that start from its system.
        const struct {
            int option;
            const char* input;
            const char* output;
            const char* endLine;
        } runs[] = {
            {0, "towns_etrs89.shp", "o0.shp", "[L,B,(h)]_ETRS89 --> [E,N,(H)]_Stereo 70, (Marea Neagra 75)"},
            {1, "towns_etrs89.shp", "o1.shp", "[L,B,(h)]_ETRS89 --> [E,N,(H)]_Stereo 30 Bucuresti, (Marea Neagra 75)"},
            {2, "o1.shp", "o2.shp", "[E,N]_Stereo 30 Bucuresti --> [E,N]_Stereo 70"},
            {3, "towns_st70.shp", "o3.shp",
             "[E,N,(H)]_Stereo 70, (Marea Neagra 75) --> [E,N,(H)]_Transverse Mercator, (EVRF2007), Fus 34"},
            {4, "towns_st70.shp", "o4.shp", "[E,N,(H)]_Stereo 70, (Marea Neagra 75) --> [E,N,(H)]_LAEA, (EVRF2007)"},
            {5, "towns_st70.shp", "o5.shp", "[E,N,(H)]_Stereo 70, (Marea Neagra 75) --> [L,B,(h)]_ETRS89"},
            {6, "o1.shp", "o6.shp", "[E,N,(H)]_Stereo 30 Bucuresti, (Marea Neagra 75) --> [L,B,(h)]_ETRS89"},
            {7, "towns_st70.shp", "o7.shp", "[E,N]_Stereo 70 --> [E,N]_Stereo 30 Bucuresti"},
            {8, "o3.shp", "o8.shp",
             "[E,N,(H)]_Transverse Mercator, (EVRF2007) --> [E,N,(H)]_Stereo 70, (Marea Neagra 75), Fus 34"},
            {9, "o4.shp", "o9.shp", "[E,N,(H)]_LAEA, (EVRF2007) --> [E,N,(H)]_Stereo 70, (Marea Neagra 75)"},
        };
        // The order of the table matters: run 1 writes o1.shp for runs 2 and 6, run 3 writes
        // o3.shp for run 8, and run 4 writes o4.shp for run 9. Moving a consumer ahead of its
        // producer makes it fail.
        for (const auto& run : runs) {
            // The list grows with each wait, so it is emptied to compare just this run's text.
            consoleAtWait.clear();
            RunOption(run.option, Path(run.input), Path(run.output));
            QVERIFY2(boxes.isEmpty(), qPrintable(boxes.join('|')));
            QCOMPARE(consoleAtWait, QStringList{QString("Sfarsit optiune ") + run.endLine + "\nTastati Enter ..."});
            QVERIFY(QFile::exists(Path(run.output)));
        }
    }

    // The window hands the job its codes; the job run on the option's row of
    // the table (as the command line runs it) writes the same bytes.
    void eachOptionWritesWhatTheJobWritesForItsRowOfTheTable()
    {
        // Options 3 and 8 appear once per zone. The zone 35 result o3z.shp is the input of option
        // 8 in zone 35, so source and chosen zone agree.
        const struct {
            int option, zone;
            const char* input;
            const char* output;
        } runs[] = {
            {0, 34, "towns_etrs89.shp", "o0.shp"}, {1, 34, "towns_etrs89.shp", "o1.shp"}, {2, 34, "o1.shp", "o2.shp"},
            {3, 34, "towns_st70.shp", "o3.shp"},   {3, 35, "towns_st70.shp", "o3z.shp"},  {4, 34, "towns_st70.shp", "o4.shp"},
            {5, 34, "towns_st70.shp", "o5.shp"},   {6, 34, "o1.shp", "o6.shp"},           {7, 34, "towns_st70.shp", "o7.shp"},
            {8, 34, "o3.shp", "o8.shp"},           {8, 35, "o3z.shp", "o8z.shp"},         {9, 34, "o4.shp", "o9.shp"},
        };
        for (const auto& run : runs) {
            ChooseZone(run.zone == 34 ? OKBottomDlg->Zone34 : OKBottomDlg->Zone35);
            RunOption(run.option, Path(run.input), Path(run.output));
            const Transformation& row = *TransformationOfOption(run.option, run.zone);
            // The second output gets a name of its own, "row_o3.shp" beside "o3.shp", so both
            // exist for the comparison.
            const QString byRow = QString("row_") + run.output;
            QCOMPARE(TransformShapefile(row, Path(run.input).toStdString(), Path(byRow).toStdString(),
                                        GisExtras(row.target)),
                     0);
            for (const char* extension : {".shp", ".shx", ".dbf", ".prj"}) {
                // A file that cannot be opened yields "missing", so one that exists on just one
                // side shows up as a difference.
                const auto bytes = [this](const QString& name) {
                    QFile file(Path(name));
                    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("missing");
                };
                // Cuts the four characters of ".shp": "o3z.shp" gives "o3z", and the pairs
                // compared are then o3z.prj with row_o3z.prj and so on.
                const QString stem = QString(run.output).chopped(4);
                QCOMPARE(bytes(stem + extension), bytes("row_" + stem + extension));
            }
        }
        QVERIFY2(boxes.isEmpty(), qPrintable(boxes.join('|')));
    }

    void theOutputGetsItsPrjAndAContradictingInputPrjIsReported()
    {
        RunOption(0, Path("towns_etrs89.shp"), Path("first.shp"));
        QVERIFY(QFile::exists(Path("first.prj")));
        // The input now says Stereo 70 while the option converts from ETRS89:
        // a warning line, and the run goes on.
        QVERIFY(QFile::copy(Path("first.prj"), Path("towns_etrs89.prj")));
        consoleAtWait.clear();
        RunOption(0, Path("towns_etrs89.shp"), Path("second.shp"));
        QVERIFY(boxes.isEmpty());
        QCOMPARE(consoleAtWait, QStringList{"Atentie: Input .prj descrie st70 (EPSG:3844), dar sistemul sursa ales este "
                                            "etrs89 (EPSG:4258)\nSfarsit optiune [L,B,(h)]_ETRS89 --> [E,N,(H)]_Stereo "
                                            "70, (Marea Neagra 75)\nTastati Enter ..."});
        QFile prj(Path("second.prj"));
        QVERIFY(prj.open(QIODevice::ReadOnly));
        QVERIFY(prj.readAll().startsWith("PROJCS[\"Pulkovo_1942_Adj_58_Stereo_70\""));
    }

    void cancellingTheZoneDialogRunsNoJob()
    {
        // Cancel still resets the window, unlike the early messages: the paths are emptied and
        // option 0 is selected again.
        answerZoneDialog = [] { OKBottomDlg->CancelBtn->click(); };
        RunOption(3, Path("towns_st70.shp"), Path("tm.shp"));
        QVERIFY(boxes.isEmpty());
        QVERIFY(consoleAtWait.isEmpty());
        QVERIFY(!QFile::exists(Path("tm.shp")));
        QCOMPARE(Form1->Edit1->text(), QString());
        QCOMPARE(Form1->ItemIndex(), 0);
    }

    void optionEightWithZone35AndTheDialogRemembersIt()
    {
        ChooseZone(OKBottomDlg->Zone35);
        RunOption(3, Path("towns_st70.shp"), Path("tm35.shp"));
        // The index is taken before the answer: the dialog opened on item 0 although 35 was then
        // chosen. At the second opening it stands at 1, so the choice outlived both the closing of
        // the dialog and the reset of the window.
        QCOMPARE(zoneItemWhenOpened, 0);
        answerZoneDialog = [] { OKBottomDlg->OKBtn->click(); };  // keeps what it shows
        consoleAtWait.clear();
        RunOption(8, Path("tm35.shp"), Path("back.shp"));
        QCOMPARE(zoneItemWhenOpened, 1);
        QCOMPARE(ZoneNumber, 35);
        QCOMPARE(consoleAtWait, QStringList{"Sfarsit optiune [E,N,(H)]_Transverse Mercator, (EVRF2007) --> "
                                            "[E,N,(H)]_Stereo 70, (Marea Neagra 75), Fus 35\nTastati Enter ..."});
    }

    void aFailedRunShowsOnlyTheJobsLines()
    {
        // Without this grid the first point already fails, hence shape 0, vertice 0. The failure
        // is not fatal: Enter is awaited, no box appears, the program goes on and the window is
        // reset.
        QFile::remove(Path(QuasigeoidGridName));
        RunOption(0, Path("towns_etrs89.shp"), Path("out.shp"));
        QCOMPARE(consoleAtWait, QStringList{"I/O EGG97_QGRJ.GRD File Error!Eroare: nu se poate transforma shape 0 "
                                            "vertice 0\n\nTastati Enter ..."});
        QVERIFY(boxes.isEmpty());
        QVERIFY(endings.isEmpty());
        QCOMPARE(Form1->Edit1->text(), QString());
    }

    void aFatalRunEndsTheProgramAfterEnter()
    {
        QFile::remove(Path(Stereo70GridName));
        RunOption(4, Path("towns_st70.shp"), Path("laea.shp"));
        QCOMPARE(consoleAtWait.size(), 1);
        QVERIFY(consoleAtWait[0].endsWith("\n\nTastati Enter ..."));
        QCOMPARE(boxes, QStringList{"Eroare fatala de executie"});
        // The request to end comes with status 0 even though the run failed. As the replacement
        // returns, the state left behind can be checked below.
        QCOMPARE(endings, QList<int>{0});
        QCOMPARE(Form1->Edit1->text(), Path("towns_st70.shp"));  // not reset
    }

    void anExceptionGoesThroughCleanUpAndResetToTheDefaultHandler()
    {
        // Five bytes are left, so the grid opens but ends too early. A missing grid gives a
        // console line and a wait; a truncated one gives an exception, whose text appears in a box
        // with no wait for Enter.
        QFile broken(Path(QuasigeoidGridName));
        QVERIFY(broken.open(QIODevice::WriteOnly | QIODevice::Truncate));
        broken.write("short");
        // Closing flushes the bytes to disk before the run reads the file.
        broken.close();
        RunOption(0, Path("towns_etrs89.shp"), Path("out.shp"));
        QVERIFY(consoleAtWait.isEmpty());
        QCOMPARE(boxes.size(), 1);
        QVERIFY(boxes[0].contains("read beyond end of file"));
        QVERIFY(endings.isEmpty());
        QCOMPARE(Form1->Edit1->text(), QString());
        QVERIFY(!platform::GetConsoleWindow()->isVisible());
    }

    void buttonsAndKeys()
    {
        platform::SetOpenFileDialog([](QWidget*, const QString& title, const QString& filter) {
            // The path is handed out only for the expected title and filter; with others the field
            // would stay empty and the check below would fail.
            return title == "Selectare Input Shapefile pentru transformare" && filter == "*.shp" ? "/d/a.shp" : "";
        });
        Form1->Button1->click();
        QCOMPARE(Form1->Edit1->text(), QString("/d/a.shp"));
        // An empty answer replaces the path set before; the old text is not kept.
        platform::SetOpenFileDialog([](QWidget*, const QString&, const QString&) { return QString(); });
        Form1->Button1->click();
        QCOMPARE(Form1->Edit1->text(), QString());
        // cleanup() does not restore this function, so the test does it itself; the same goes for
        // the help function, which also refers to local variables here.
        platform::SetOpenFileDialog(nullptr);

        QString helpFile;
        unsigned command = 0;
        platform::SetHtmlHelpFunction([&](const QString& file, unsigned c) {
            helpFile = file;
            command = c;
        });
        Form1->HelpBtn->click();
        platform::SetHtmlHelpFunction(nullptr);
        QCOMPARE(helpFile, dir->path() + "/pKrestel.chm");
        QCOMPARE(command, 1u);

        // Return in the window acts as OK, and with empty fields it gets the first early message.
        // Escape and Cancel each ask to end with status 0, so the list grows from one zero to two.
        QTest::keyClick(Form1, Qt::Key_Return);
        QCOMPARE(boxes, QStringList{"Nu ati introdus Input Shapefile"});
        QTest::keyClick(Form1, Qt::Key_Escape);
        QCOMPARE(endings, QList<int>{0});
        Form1->CancelBtn->click();
        QCOMPARE(endings, (QList<int>{0, 0}));
    }

    void theBuiltInHelpCoversOptionsGridsAndMessages()
    {
        // The search is in the raw HTML, so the arrow is looked for in its escaped form, "--&gt;".
        const QString help = platform::BuiltInHelpHtml();
        for (const char* text : {"Stereo '30 Bucuresti --&gt; [E,N]_Stereo '70", "ETRS89_KRASOVSCHI42_2DJ.GRD",
                                 "Eroare fatala de executie", "Error: Outside of country border!",
                                 "Eroare: Output Shapefile identic cu Input Shapefile"})
            QVERIFY2(help.contains(QString::fromUtf8(text)), text);
    }

    // From the selected option through the buttons as laid out, top to
    // bottom, left to right, and round to the selected option again; the
    // path fields are left out.
    void tabFollowsTheLayout()
    {
        Form1->show();
        // focusWidget() is null while no window of the program is active, so the window must be
        // active before the first check.
        Form1->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(Form1));
        QCOMPARE(QApplication::focusWidget(), Form1->Items[0]);

        // Option 6 clicked, then the reset after a run selects option 1.
        Form1->Items[5]->setFocus(Qt::MouseFocusReason);
        // click() alone does not move the focus, so setFocus() comes first to imitate a mouse
        // click. The focus then sits on Items[5] while SetItemIndex(0) selects another option, and
        // Tab must still leave the group in one step.
        Form1->Items[5]->click();
        Form1->SetItemIndex(0);
        const QList<QWidget*> round = {Form1->Button1, Form1->Button6, Form1->HelpBtn, Form1->Button2,
                                       Form1->OKBtn, Form1->CancelBtn, Form1->Items[0]};
        // Seven presses: six buttons, then the selected option, where the round closes. An eighth
        // gives Button1 again, and two Shift+Tab from there give Items[0] and CancelBtn, the same
        // round backwards.
        QList<QWidget*> visited;
        for (int n = 0; n < round.size(); ++n)
            visited << PressTab();
        QCOMPARE(visited, round);
        QCOMPARE(PressTab(), Form1->Button1);
        QCOMPARE(PressTab(Qt::ShiftModifier), Form1->Items[0]);
        QCOMPARE(PressTab(Qt::ShiftModifier), Form1->CancelBtn);

        // The arrows move within the options; Tab leaves them in one step
        // and comes back to the one now selected.
        Form1->Items[0]->setFocus(Qt::TabFocusReason);
        QTest::keyClick(Form1->Items[0], Qt::Key_Down);
        QCOMPARE(QApplication::focusWidget(), Form1->Items[1]);
        QCOMPARE(Form1->ItemIndex(), 1);
        QCOMPARE(PressTab(), Form1->Button1);
        QCOMPARE(PressTab(Qt::ShiftModifier), Form1->Items[1]);

        // ClickFocus keeps the fields out of the tab order but lets a mouse click into them.
        for (QLineEdit* path : {Form1->Edit1, Form1->Edit2}) {
            QVERIFY(path->isReadOnly());
            QCOMPARE(path->focusPolicy(), Qt::ClickFocus);
        }
    }

    void theFocusedButtonIsMarked()
    {
        Form1->show();
        Form1->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(Form1));
        for (QPushButton* button : {Form1->Button1, Form1->Button6, Form1->HelpBtn, Form1->Button2, Form1->OKBtn,
                                    Form1->CancelBtn}) {
            // Moves the focus away from the button before its plain picture is taken; the button
            // of the previous pass may still hold it.
            Form1->Items[0]->setFocus();
            const QImage unfocused = Rendered(button);
            button->setFocus(Qt::MouseFocusReason);
            QVERIFY2(Rendered(button) != unfocused, qPrintable(button->text()));
        }

        // OK, the default button, reached by Tab; it keeps its own look
        // when it has not the focus.
        Form1->Button2->setFocus(Qt::TabFocusReason);
        const QImage unfocused = Rendered(Form1->OKBtn);
        QCOMPARE(PressTab(), Form1->OKBtn);
        QVERIFY(Rendered(Form1->OKBtn) != unfocused);
        Form1->Button2->setFocus(Qt::TabFocusReason);
        // With the focus elsewhere and the default mark removed, the picture changes, which shows
        // that the first one carried the default button's look.
        Form1->OKBtn->setDefault(false);
        QVERIFY(Rendered(Form1->OKBtn) != unfocused);
    }

    void theBuiltInHelpClosesWithEscOrItsButton()
    {
        // No such file: the program's own help opens.
        const auto openHelp = [this] {
            platform::HtmlHelpW(nullptr, Path("pKrestel.chm"), platform::HelpDisplayTableOfContents, 0);
        };
        openHelp();
        QWidget* help = BuiltInHelpWindow();
        QVERIFY(help && help->isVisible());
        auto* text = help->findChild<QTextBrowser*>();
        QVERIFY(text);
        // The key is sent to the text, not to the window, since the text may hold the focus while
        // the user reads.
        QTest::keyClick(text, Qt::Key_Escape);
        QVERIFY(!help->isVisible());

        openHelp();
        // The pointer from the first opening is still used: closing only hides the window, and
        // opening the help again shows the same one.
        QVERIFY(help->isVisible());
        auto* closeButton = help->findChild<QPushButton*>();
        QVERIFY(closeButton);
        QCOMPARE(closeButton->text(), QString("Inchide"));
        closeButton->click();
        QVERIFY(!help->isVisible());

        // Focused, the button is marked (it takes the default button's
        // look) and Enter presses it.
        openHelp();
        // The focus has an effect on the button's look only in an active window, so this wait
        // comes before the two pictures.
        QVERIFY(QTest::qWaitForWindowActive(help));
        const QImage unfocused = Rendered(closeButton);
        closeButton->setFocus(Qt::TabFocusReason);
        QVERIFY(Rendered(closeButton) != unfocused);
        QTest::keyClick(closeButton, Qt::Key_Return);
        QVERIFY(!help->isVisible());
    }

    void zoneDialogWithoutAChoice()
    {
        // An exclusive group does not let its checked button be unchecked, so exclusivity goes
        // first; otherwise Zone34 would stay selected.
        OKBottomDlg->Items->setExclusive(false);
        OKBottomDlg->Zone34->setChecked(false);
        OKBottomDlg->OKBtnClick();
        QVERIFY(!ZoneChosen);
        QCOMPARE(boxes, QStringList{"Nu ati selectat nici o optiune pentru fus"});
    }
};

// Supplies main() with a QApplication, which the widgets need. The class is declared in this .cpp,
// so its moc output is included after it.
QTEST_MAIN(MainWindowTest)
#include "MainWindowTest.moc"
