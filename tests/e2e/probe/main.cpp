// A bare Qt window the black-box harness drives in its own self-test: it knows the exact
// title, size and button position, so every harness operation has a fixed expected effect.
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>

#include <cstdlib>
#include <cstring>

int main(int argc, char** argv)
{
    QApplication App(argc, argv);

    int ExitCode = 0;
    bool MessageOnClick = false;
    int Left = -1, Top = -1;
    for (int I = 1; I < argc; ++I) {
        if (std::strcmp(argv[I], "--exit-code") == 0 && I + 1 < argc)
            ExitCode = std::atoi(argv[++I]);
        else if (std::strcmp(argv[I], "--message-on-click") == 0)
            MessageOnClick = true;
        else if (std::strcmp(argv[I], "--at") == 0 && I + 2 < argc) {
            Left = std::atoi(argv[++I]);
            Top = std::atoi(argv[++I]);
        }
    }

    QWidget Window;
    Window.setWindowTitle(QStringLiteral("Probe"));
    Window.setFixedSize(300, 200);

    // Absolute geometry so the harness can click a known point: the centre is (150, 100).
    auto* Button = new QPushButton(QStringLiteral("Click me"), &Window);
    Button->setGeometry(100, 80, 100, 40);
    int Clicks = 0;
    QObject::connect(Button, &QPushButton::clicked, &Window, [&Window, &Clicks, MessageOnClick] {
        ++Clicks;
        Window.setWindowTitle(Clicks == 1 ? QStringLiteral("Clicked") : QStringLiteral("Clicked %1").arg(Clicks));
        if (MessageOnClick)
            QMessageBox::information(&Window, QStringLiteral("Probe message"), QStringLiteral("Hello"));
    });

    if (Left >= 0)
        Window.move(Left, Top);
    Window.show();
    const int Status = App.exec();
    return Status != 0 ? Status : ExitCode;
}
