// The action of a menu, or of one of its submenus, whose text is `text`;
// null when there is none. For tests that work the picture's menu as a
// user would.
#pragma once

#include <QAction>
#include <QMenu>
#include <QString>

inline QAction* FindAction(QMenu& menu, const QString& text) {
    for (QAction* a : menu.actions()) {
        if (a->text() == text) return a;
        if (a->menu())
            if (QAction* in = FindAction(*a->menu(), text)) return in;
    }
    return nullptr;
}
