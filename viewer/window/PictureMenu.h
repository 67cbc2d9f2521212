// The picture's right-click menu. The window has no menu bar, so everything
// the user can choose beyond the panel lives here: the ports, the list of
// keys, and whatever other parts of the viewer add.
//
// The menu is built afresh each time it opens, from sections that parts of
// the viewer register: a section is a function that adds its actions and
// submenus to the menu being built, so what it shows (the ports there are
// now, a ticked probe factor) is always current. Sections appear in the
// order of their place, a line between places; sections at the same place
// form one group, in the order they were added.
#pragma once

#include <QObject>
#include <QPoint>

#include <functional>
#include <memory>
#include <vector>

class QMenu;
class QWidget;

class PictureMenu : public QObject {
    Q_OBJECT
public:
    // Places of the sections, top to bottom.
    enum Place : int {
        kPorts = 100,        // the serial ports, the current one ticked
        kChannels = 200,     // per-channel choices (probe factors, ...)
        kView = 300,         // what the picture shows beyond the traces (overlays)
        kCapture = 350,      // Single, Run/Stop, the history, statistics, the store
        kExport = 400,       // saving and copying what is shown
        kPreferences = 800,  // the viewer's own preferences
        kKeys = 900,         // the list of keys
    };
    using Section = std::function<void(QMenu&)>;

    // Opens on a right click (or the menu key) on `picture`.
    explicit PictureMenu(QWidget* picture);
    ~PictureMenu() override;

    void AddSection(int place, Section section);

    // The menu as it would open now; the caller owns it. Its parent is the
    // picture, so it lives no longer than the window.
    std::unique_ptr<QMenu> Build() const;

    // Opens the menu at a global position (does not wait); it deletes itself
    // when closed. The open menu, if any, is Open().
    void Popup(const QPoint& global);
    QMenu* Open() const { return open_; }

signals:
    void aboutToPopup(QMenu* menu);

private:
    struct Entry {
        int place;
        int order;
        Section section;
    };
    QWidget* picture_;
    std::vector<Entry> sections_;
    QMenu* open_ = nullptr;
};
