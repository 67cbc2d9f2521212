#include "Icon.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

QPixmap NyrIconPixmap(int size) {
    if (size < 1) size = 1;
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing, true);
    const double s = size;
    const double m = s * 0.06;
    const QRectF bezel(m, m, s - 2 * m, s - 2 * m);
    // Case and screen in the window's greys, the trace in the CH1 white and
    // the trigger marker in the marker yellow.
    p.setPen(QPen(QColor(128, 128, 128), std::max(1.0, s / 32)));
    p.setBrush(QColor(64, 64, 64));
    p.drawRoundedRect(bezel, s * 0.12, s * 0.12);
    const QRectF screen = bezel.adjusted(s * 0.08, s * 0.08, -s * 0.08, -s * 0.08);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    p.drawRect(screen);

    p.setPen(QPen(QColor(128, 128, 128), std::max(1.0, s / 64)));
    for (int k = 1; k < 4; ++k) {
        const double x = screen.left() + screen.width() * k / 4;
        const double y = screen.top() + screen.height() * k / 4;
        p.drawLine(QPointF(x, screen.top()), QPointF(x, screen.bottom()));
        p.drawLine(QPointF(screen.left(), y), QPointF(screen.right(), y));
    }
    p.setPen(QPen(QColor(255, 255, 0), std::max(1.0, s / 48)));
    const double mx = screen.left() + screen.width() * 0.5;
    p.drawLine(QPointF(mx, screen.top()), QPointF(mx, screen.bottom()));

    QPainterPath trace;
    const int steps = 64;
    for (int i = 0; i <= steps; ++i) {
        const double t = double(i) / steps;
        const double x = screen.left() + screen.width() * t;
        const double y = screen.center().y() - screen.height() * 0.32 * std::sin(t * 2 * M_PI * 1.5);
        if (i == 0)
            trace.moveTo(x, y);
        else
            trace.lineTo(x, y);
    }
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(255, 255, 255), std::max(1.0, s / 20), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(trace);
    return pm;
}

QIcon NyrIcon() {
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256}) icon.addPixmap(NyrIconPixmap(size));
    return icon;
}
