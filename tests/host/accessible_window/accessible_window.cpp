// A stand-in for a browser in the accessibility tests: one window titled by the first
// argument, with a text field for each further argument ("label:TEXT" makes a label).
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    const QStringList arguments = QApplication::arguments().mid(1);
    QWidget window;
    window.setWindowTitle(arguments.value(0));
    auto* layout = new QVBoxLayout(&window);
    for (const QString& argument : arguments.mid(1)) {
        if (argument.startsWith(QLatin1String("label:")))
            layout->addWidget(new QLabel(argument.mid(6), &window));
        else
            layout->addWidget(new QLineEdit(argument, &window));
    }
    window.show();
    return QApplication::exec();
}
