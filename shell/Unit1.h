// TForm1: the main window. The user picks the transformation option, the
// input and the output shapefile; OK runs the job on this window's thread
// and shows its messages on the console.
#pragma once

#include <QWidget>

#include "conversion/Transformations.h"

#include <array>

class QButtonGroup;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace krestel {

class TConsoleControl;

// The one console of the program, created at start-up.
extern TConsoleControl* Console;

class TForm1;
extern TForm1* Form1;

class TForm1 : public QWidget {
    Q_OBJECT
public:
    TForm1();

    QGroupBox* RadioGroup1;
    std::array<QRadioButton*, 10> Items;
    QButtonGroup* ItemGroup;
    QGroupBox* GroupBox1;
    QPushButton* Button1;
    QLineEdit* Edit1;
    QPushButton* Button6;
    QLineEdit* Edit2;
    QPushButton* HelpBtn;
    QPushButton* Button2;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;

    // The selected option, or -1 when none is.
    int ItemIndex() const;
    void SetItemIndex(int index);

public slots:
    void FormCreate();
    void Button1Click();
    void Button6Click();
    void OKBtnClick();
    void CancelBtnClick();
    void HelpBtnClick();
    void Button2Click();

protected:
    // Enter runs OK unless another button has the focus; Esc is Cancel.
    void keyPressEvent(QKeyEvent* event) override;
    // Tab and Shift+Tab enter the options at the selected one and leave
    // them in one step.
    bool focusNextPrevChild(bool next) override;

private:
    void BuildOptionGroup();
    void BuildFileGroup();
    // The Tab order of the layout, top to bottom and left to right; the
    // path fields take the focus only by mouse.
    void SetTabOrder();
    void GiveTabOnlyToSelectedOption(bool focusInOptions);
    // Steps from the zone question to the reset; may throw.
    void RunWithPaths();
    // Runs the job and shows its report on the console; false when the
    // zone dialog was declined.
    void RunJob(int option);
    void ShowReport(const Transformation& transformation, int result);
    void ResetWindow();
};

}  // namespace krestel
