// The console's window: draws the visible part of the model in a fixed-width
// font with the sixteen console colours, and types the keys pressed in it
// into the console.
#pragma once

#include <QSize>
#include <QWidget>

namespace krestel::platform {

class ConsoleModel;

class ConsoleWindow : public QWidget {
    Q_OBJECT
public:
    explicit ConsoleWindow(ConsoleModel& model);
    ~ConsoleWindow() override;

signals:
    // The window was asked to close; it hides itself.
    void closed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void ShowModelChange();
    QRect CellArea(int column, int row) const;
    void DrawCursor(QPainter& painter);

    ConsoleModel& model_;
    QSize cellSize_;
};

}  // namespace krestel::platform
