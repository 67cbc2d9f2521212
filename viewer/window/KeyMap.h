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
    // one action, whoever asked first. The action belongs to the map.
    QAction* Add(const QKeySequence& keys, const QString& what, std::function<void()> run);

    // The entries in the order they were added.
    const std::vector<Entry>& Entries() const { return entries_; }
    const Entry* Find(const QKeySequence& keys) const;

    // Adds the "Keys" submenu: every entry with its key, choosable like the
    // key itself.
    void AddListTo(QMenu& menu) const;

private:
    QWidget* window_;
    std::vector<Entry> entries_;
};
