/*
 * Asks for the zone of a run and leaves the answer in the globals ZoneChosen and ZoneNumber, which
 * the main window reads once exec() returns. OK goes through OKBtnClick, which sets both; Cancel
 * goes through reject(), which clears ZoneChosen but keeps the last ZoneNumber. The caller must
 * therefore test ZoneChosen before it uses ZoneNumber.
 */
#include "shell/Unit2.h"

#include <QButtonGroup>
#include <QFrame>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>

#include "shell/Fonts.h"
#include "shell/platform/Dialogs.h"

namespace krestel {

bool ZoneChosen = false;
int ZoneNumber = 0;
TOKBottomDlg* OKBottomDlg = nullptr;

TOKBottomDlg::TOKBottomDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle("Optiuni pentru fusul ETRS-TMzn");
    setFont(SansFont(11));
    setFixedSize(313, 142);

    Bevel1 = new QFrame(this);
    Bevel1->setFrameStyle(QFrame::Box | QFrame::Sunken);
    Bevel1->setGeometry(8, 8, 297, 89);

    RadioGroup1 = new QGroupBox("Alegeti fusul:", this);
    RadioGroup1->setGeometry(16, 16, 281, 73);
    Zone34 = new QRadioButton(QString::fromUtf8("fus 34 (18°..21°..24°)"), RadioGroup1);
    Zone34->setGeometry(10, 20, 260, 20);
    Zone35 = new QRadioButton(QString::fromUtf8("fus 35 (24°..27°..30°)"), RadioGroup1);
    Zone35->setGeometry(10, 44, 260, 20);
    Items = new QButtonGroup(this);
    // These ids are what ItemIndex() returns; OKBtnClick maps 0 to zone 34 and 1 to zone 35.
    Items->addButton(Zone34, 0);
    Items->addButton(Zone35, 1);
    Zone34->setChecked(true);

    OKBtn = new QPushButton("OK", this);
    OKBtn->setGeometry(79, 108, 75, 25);
    OKBtn->setDefault(true);
    CancelBtn = new QPushButton("Cancel", this);
    CancelBtn->setGeometry(159, 108, 75, 25);
    // The globals are set before accept() ends exec(), so the main window finds them settled.
    connect(OKBtn, &QPushButton::clicked, this, [this] {
        OKBtnClick();
        accept();
    });
    connect(CancelBtn, &QPushButton::clicked, this, &TOKBottomDlg::reject);
}

int TOKBottomDlg::ItemIndex() const
{
    return Items->checkedId();
}

void TOKBottomDlg::OKBtnClick()
{
    // Set first and taken back in the last branch, where ZoneNumber keeps its old value.
    ZoneChosen = true;
    if (ItemIndex() == 0) {
        ZoneNumber = 34;
    } else if (ItemIndex() == 1) {
        ZoneNumber = 35;
    } else {
        platform::ShowErrorBox("Nu ati selectat nici o optiune pentru fus");
        ZoneChosen = false;
    }
}

void TOKBottomDlg::CancelBtnClick()
{
    ZoneChosen = false;
}

void TOKBottomDlg::reject()
{
    CancelBtnClick();
    QDialog::reject();
}

}  // namespace krestel
