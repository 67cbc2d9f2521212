// The viewer's own preferences, kept between runs with Qt's settings in the
// user's configuration folder (kalderix/Nyr.ini there: $XDG_CONFIG_HOME or
// ~/.config on Linux, %APPDATA% on Windows): the view size, which strips and
// overlays are shown, the probe factors, the folders last saved into and the
// kind of PNG. Never the device's settings: those start from Reset at every
// start.
//
// A value that is missing, or that the viewer would not take (a view size it
// does not offer, a probe factor out of range, a folder that is gone), reads
// as its default. Every change is written at once, so a crash keeps it.
#pragma once

#include <QString>

#include <memory>

class QSettings;
class QVariant;

class Preferences {
public:
    // `file`: the settings file; empty: the user's, as above.
    explicit Preferences(const QString& file = {});
    ~Preferences();
    Preferences(const Preferences&) = delete;
    Preferences& operator=(const Preferences&) = delete;

    QString FileName() const;

    // The view size in percent (100, 150, 200, 300), or 0 for "fit to the
    // window". Default 100: the specified size.
    int ViewSize() const;
    void SetViewSize(int percent);
    static bool IsViewSize(int percent);

    // Whether a part is shown: "measurements" (default shown),
    // "triggerLine" and "cursors" (default hidden).
    bool Shown(const QString& part) const;
    void SetShown(const QString& part, bool on);

    // A channel's probe factor, 1 by default.
    double Probe(int chn) const;
    void SetProbe(int chn, double factor);

    // The folder last saved into for a kind of file ("csv", "png"); empty
    // when none was, or it is gone.
    QString Folder(const QString& kind) const;
    void SetFolder(const QString& kind, const QString& folder);

    // Whether a saved PNG carries its legend (default yes) or is the
    // picture only.
    bool PngLegend() const;
    void SetPngLegend(bool on);

    // Forgets everything: every value reads as its default again.
    void Forget();

private:
    void Write(const QString& key, const QVariant& value);
    std::unique_ptr<QSettings> s_;
};
