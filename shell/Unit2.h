// TOKBottomDlg: the zone dialog of the Transverse Mercator options.
#pragma once

#include <QDialog>

class QButtonGroup;
class QFrame;
class QGroupBox;
class QPushButton;
class QRadioButton;

namespace krestel {

// True when the zone dialog was closed with OK and a zone chosen; the main
// window clears it at the start of every run.
extern bool ZoneChosen;
// The zone chosen last, 34 or 35; kept from run to run.
extern int ZoneNumber;

class TOKBottomDlg : public QDialog {
    Q_OBJECT
public:
    explicit TOKBottomDlg(QWidget* parent = nullptr);

    QFrame* Bevel1;
    QGroupBox* RadioGroup1;
    QRadioButton* Zone34;  // item 0
    QRadioButton* Zone35;  // item 1
    QButtonGroup* Items;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;

    // The selected item, or -1.
    int ItemIndex() const;

public slots:
    void OKBtnClick();
    void CancelBtnClick();
    // Esc and the title bar's close box leave the dialog as Cancel does.
    void reject() override;
};

// The zone dialog, created once at start-up and reused, so it opens with
// the zone chosen last.
extern TOKBottomDlg* OKBottomDlg;

}  // namespace krestel
