// TForm3: the About box.
#pragma once

#include <QDialog>

class QFrame;
class QLabel;
class QPushButton;

namespace krestel {

class TForm3 : public QDialog {
    Q_OBJECT
public:
    explicit TForm3(QWidget* parent = nullptr);

    QFrame* Panel1;
    QLabel* ProductName;
    QLabel* Label1;
    QLabel* Label2;
    QPushButton* Button1;

public slots:
    // OK is the cancel button as well: Esc closes with the OK result.
    void reject() override { accept(); }
};

extern TForm3* Form3;

}  // namespace krestel
