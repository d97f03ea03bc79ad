// embed_image IMAGE OUTPUT NAME
// Writes IMAGE's pixels as a C++ array NAME of premultiplied ARGB32 words with NAMEWidth and
// NAMEHeight, so that a program starts with them decoded: decoding even a small PNG at start-up
// costs more than the rest of the platform's own start.
// embed_image --raw IMAGE OUTPUT
// Writes them as a program's icon resource: the width and the height as 32-bit words, then
// the ARGB32 words row by row, all in the machine's byte order.
#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QTextStream>

#include <cstdio>

namespace {

int WriteRaw(const char* Input, const char* Output)
{
    const QImage Image = QImage(QString::fromLocal8Bit(Input)).convertToFormat(QImage::Format_ARGB32);
    if (Image.isNull()) {
        std::fprintf(stderr, "embed_image: cannot read %s\n", Input);
        return 1;
    }
    QFile Out(QString::fromLocal8Bit(Output));
    if (!Out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::fprintf(stderr, "embed_image: cannot write %s\n", Output);
        return 1;
    }
    const quint32 Size[2] = {static_cast<quint32>(Image.width()), static_cast<quint32>(Image.height())};
    bool Written = Out.write(reinterpret_cast<const char*>(Size), sizeof Size) == sizeof Size;
    for (int Y = 0; Written && Y < Image.height(); ++Y) {
        const qint64 Row = static_cast<qint64>(Image.width()) * 4;
        Written = Out.write(reinterpret_cast<const char*>(Image.constScanLine(Y)), Row) == Row;
    }
    return Written && Out.flush() ? 0 : 1;
}

} // namespace

int main(int Argc, char** Argv)
{
    if (Argc == 4 && QByteArray(Argv[1]) == "--raw")
        return WriteRaw(Argv[2], Argv[3]);
    if (Argc != 4) {
        std::fprintf(stderr, "usage: embed_image IMAGE OUTPUT NAME | embed_image --raw IMAGE OUTPUT\n");
        return 2;
    }
    const QImage Image = QImage(QString::fromLocal8Bit(Argv[1])).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (Image.isNull()) {
        std::fprintf(stderr, "embed_image: cannot read %s\n", Argv[1]);
        return 1;
    }
    QFile Out(QString::fromLocal8Bit(Argv[2]));
    if (!Out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::fprintf(stderr, "embed_image: cannot write %s\n", Argv[2]);
        return 1;
    }
    const QString Name = QString::fromLocal8Bit(Argv[3]);
    QTextStream Text(&Out);
    Text << "// Made by embed_image from " << QString::fromLocal8Bit(Argv[1]).section(QLatin1Char('/'), -1)
         << "; do not edit.\n";
    Text << "inline constexpr int " << Name << "Width = " << Image.width() << ";\n";
    Text << "inline constexpr int " << Name << "Height = " << Image.height() << ";\n";
    Text << "alignas(16) inline constexpr unsigned " << Name << "[] = {";
    for (int Y = 0; Y < Image.height(); ++Y) {
        const auto* Row = reinterpret_cast<const QRgb*>(Image.constScanLine(Y));
        Text << "\n   ";
        for (int X = 0; X < Image.width(); ++X)
            Text << " 0x" << QString::number(Row[X], 16).rightJustified(8, QLatin1Char('0')) << ",";
    }
    Text << "\n};\n";
    return Text.status() == QTextStream::Ok && Out.flush() ? 0 : 1;
}
