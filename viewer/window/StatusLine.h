// The line under the window's panel and picture: the port in use with the
// device behind it, the frames per second, what the capture does (Single,
// Run/Stop, the history, the log; hidden until one of them is used), what
// the link is doing, and a note of what an action did.
// Texts are shown as plain text, never as markup: a port name is whatever
// the user or the system called it.
#pragma once

#include <QString>
#include <QWidget>

class TextLabel;

class StatusLine : public QWidget {
    Q_OBJECT
public:
    explicit StatusLine(QWidget* parent = nullptr);

    void SetPort(const QString& text);
    void SetRate(const QString& text);
    void SetState(const QString& text);
    void SetCapture(const QString& text);
    // A note at the end of the line (what an action did); empty: none, and
    // the line is as it was without one.
    void SetNote(const QString& text);

    QString PortText() const;
    QString RateText() const;
    QString StateText() const;
    QString CaptureText() const;
    QString NoteText() const;

private:
    TextLabel* port_;
    TextLabel* rate_;
    TextLabel* state_;
    TextLabel* capture_;
    TextLabel* note_;
};
