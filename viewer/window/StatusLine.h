// The line under the window's panel and picture: the port in use with the
// device behind it, the frames per second, what the capture does (Single,
// Run/Stop, the history, the log; hidden until one of them is used), what
// the link is doing, and a note of what an action did.
// Texts are shown as plain text, never as markup: a port name is whatever
// the user or the system called it. The parts go on one line while they
// fit; else on as many lines as they need, a part too long for a line of
// its own wrapped: nothing is cut.
#pragma once

#include <QString>
#include <QWidget>

#include <vector>

class QVBoxLayout;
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

protected:
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Puts the parts on lines by their widths (again only when that
    // changes where they go).
    void Arrange();
    QVBoxLayout* lines_;
    std::vector<std::vector<TextLabel*>> arranged_;
    TextLabel* port_;
    TextLabel* rate_;
    TextLabel* state_;
    TextLabel* capture_;
    TextLabel* note_;
};
