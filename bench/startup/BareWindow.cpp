// The floor for a program's start-up: Qt's own application object and one empty top-level
// window of Halvorn's title and size, and nothing else.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication App(argc, argv);
    QWidget Window;
    Window.setWindowTitle(QStringLiteral("Form1"));
    Window.resize(870, 640);
    Window.show();
    return App.exec();
}
