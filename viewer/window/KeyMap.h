// The window's keys: one table of key -> action, each with the words the
// list of keys in the picture's menu shows. A key works wherever the focus
// is inside the window.
#pragma once

#include <QKeySequence>
#include <QObject>
#include <QString>

#include <functional>
#include <vector>

class QAction;
class QMenu;
class QWidget;

class KeyMap : public QObject {
    Q_OBJECT
public:
    struct Entry {
        QKeySequence keys;
        QString what;
        QAction* action;
    };

    explicit KeyMap(QWidget* window);

    // Binds keys to run. A key already bound is refused (nullptr): one key,
    // one action, whoever asked first; the refusal is kept in Clashes() and
    // reported as a warning, so that two features asking for one key are
    // seen, not silently one of them lost. The action belongs to the map.
    QAction* Add(const QKeySequence& keys, const QString& what, std::function<void()> run);

    // The entries in the order they were added.
    const std::vector<Entry>& Entries() const { return entries_; }
    const Entry* Find(const QKeySequence& keys) const;
    // Keys asked for when already bound: "S: Single (bound to ...)".
    const std::vector<QString>& Clashes() const { return clashes_; }

    // Adds the "Keys" submenu: every entry with its key, choosable like the
    // key itself.
    void AddListTo(QMenu& menu) const;

private:
    QWidget* window_;
    std::vector<Entry> entries_;
    std::vector<QString> clashes_;
};
