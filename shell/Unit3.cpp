#include "shell/Unit3.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>

#include "common/Version.h"
#include "shell/Fonts.h"

namespace krestel {

TForm3* Form3 = nullptr;

namespace {

// The geometry is relative to the parent, which also owns the label and deletes it.
QLabel* CentredLabel(const QString& text, const QFont& font, const QRect& geometry, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    label->setAlignment(Qt::AlignCenter);
    label->setGeometry(geometry);
    // Set by style sheet, so the text stays black under a dark desktop palette.
    label->setStyleSheet("color: black");
    return label;
}

}  // namespace

TForm3::TForm3(QWidget* parent) : QDialog(parent)
{
    setWindowTitle("About");
    setFont(SansFont(11));
    setFixedSize(328, 136);

    // Raised inner and lowered outer bevel.
    Panel1 = new QFrame(this);
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Panel1->setLineWidth(2);
    Panel1->setGeometry(4, 8, 321, 93);

    ProductName = CentredLabel("Krestel", SansFont(13, true), {76, 12, 151, 25}, Panel1);
    Label1 = CentredLabel("Version " KRESTEL_VERSION, SansFont(13, true), {94, 39, 123, 18}, Panel1);
    Label2 = CentredLabel("(c) 2026 Echipa Krestel - toate drepturile rezervate", SansFont(12, true),
                          {4, 59, 313, 26}, Panel1);

    // The ampersand lets Alt+O press the button; as the default button it also answers Enter.
    Button1 = new QPushButton("&OK", this);
    Button1->setGeometry(123, 107, 75, 25);
    Button1->setDefault(true);
    connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
}

}  // namespace krestel
