// Writes the program's icon as a PNG file for the desktop: the same drawing
// the window uses at run time, rendered once at build time.
//
// Usage: kx_render_icon OUT.png SIZE
#include "Icon.h"

#include <QGuiApplication>
#include <QPixmap>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: kx_render_icon OUT.png SIZE\n");
        return 2;
    }
    const int size = std::atoi(argv[2]);
    if (size < 16 || size > 1024) {
        std::fprintf(stderr, "kx_render_icon: SIZE must be 16..1024, not %s\n", argv[2]);
        return 2;
    }
    // A build machine needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QPixmap pm = NyrIconPixmap(size);
    if (pm.width() != size || pm.height() != size || !pm.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "kx_render_icon: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
