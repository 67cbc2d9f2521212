#include "StatusLine.h"

#include "TextLabel.h"

#include <QHBoxLayout>
#include <QPalette>

StatusLine::StatusLine(QWidget* parent) : QWidget(parent) {
    // Light text on the window's dark grey, like the picture's labels.
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, QColor(208, 208, 208));
    setPalette(pal);
    port_ = new TextLabel(this);
    rate_ = new TextLabel(this);
    state_ = new TextLabel(this);
    capture_ = new TextLabel(this);
    capture_->setVisible(false);  // no room taken until there is something to say
    note_ = new TextLabel(this);
    note_->hide();  // takes no room until there is a note
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 1, 4, 2);
    row->setSpacing(12);
    row->addWidget(port_);
    row->addWidget(rate_);
    row->addWidget(capture_);
    row->addWidget(state_, 1);
    row->addWidget(note_);
    // One line high even while every part is empty.
    setMinimumHeight(fontMetrics().height() + 3);
}

void StatusLine::SetPort(const QString& text) { port_->SetText(text); }
void StatusLine::SetRate(const QString& text) { rate_->SetText(text); }
void StatusLine::SetState(const QString& text) { state_->SetText(text); }
void StatusLine::SetCapture(const QString& text) {
    capture_->SetText(text);
    capture_->setVisible(!text.isEmpty());
}
QString StatusLine::PortText() const { return port_->Text(); }
QString StatusLine::RateText() const { return rate_->Text(); }
QString StatusLine::StateText() const { return state_->Text(); }
QString StatusLine::CaptureText() const { return capture_->Text(); }
QString StatusLine::NoteText() const { return note_->Text(); }

void StatusLine::SetNote(const QString& text) {
    note_->SetText(text);
    note_->setVisible(!text.isEmpty());
}
