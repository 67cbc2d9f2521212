#include "KeyMap.h"

#include <QAction>
#include <QMenu>
#include <QWidget>

KeyMap::KeyMap(QWidget* window) : QObject(window), window_(window) {}

QAction* KeyMap::Add(const QKeySequence& keys, const QString& what, std::function<void()> run) {
    if (keys.isEmpty() || !run) return nullptr;
    if (const Entry* taken = Find(keys)) {
        clashes_.push_back(QStringLiteral("%1: %2 (already bound to: %3)")
                               .arg(keys.toString(QKeySequence::PortableText), what, taken->what));
        qWarning("KeyMap: %s", qPrintable(clashes_.back()));
        return nullptr;
    }
    auto* a = new QAction(what, this);
    a->setShortcut(keys);
    // Anywhere in the window, whichever control has the focus.
    a->setShortcutContext(Qt::WindowShortcut);
    connect(a, &QAction::triggered, this, [run = std::move(run)] { run(); });
    window_->addAction(a);
    entries_.push_back({keys, what, a});
    return a;
}

const KeyMap::Entry* KeyMap::Find(const QKeySequence& keys) const {
    for (const Entry& e : entries_)
        if (e.keys == keys) return &e;
    return nullptr;
}

void KeyMap::AddListTo(QMenu& menu) const {
    if (entries_.empty()) return;
    QMenu* list = menu.addMenu(QStringLiteral("Keys"));
    // The same actions: the menu shows each one's key beside its words.
    for (const Entry& e : entries_) list->addAction(e.action);
}
