// The program's icon: a small scope screen with a graticule and a trace,
// drawn at any size so it stays sharp on every screen.
#pragma once

#include <QIcon>
#include <QPixmap>

QPixmap NyrIconPixmap(int size);
QIcon NyrIcon();
