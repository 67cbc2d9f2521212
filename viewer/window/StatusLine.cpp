#include "StatusLine.h"

#include "TextLabel.h"

#include <QHBoxLayout>
#include <QPalette>
#include <QResizeEvent>
#include <QVBoxLayout>

namespace {

constexpr int kSpacing = 12;

}  // namespace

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
    lines_ = new QVBoxLayout(this);
    lines_->setContentsMargins(4, 1, 4, 2);
    lines_->setSpacing(0);
    // One line high even while every part is empty.
    setMinimumHeight(fontMetrics().height() + 3);
    Arrange();
}

void StatusLine::SetPort(const QString& text) {
    port_->SetText(text);
    Arrange();
}
void StatusLine::SetRate(const QString& text) {
    rate_->SetText(text);
    Arrange();
}
void StatusLine::SetState(const QString& text) {
    state_->SetText(text);
    Arrange();
}
void StatusLine::SetCapture(const QString& text) {
    capture_->SetText(text);
    capture_->setVisible(!text.isEmpty());
    Arrange();
}
QString StatusLine::PortText() const { return port_->Text(); }
QString StatusLine::RateText() const { return rate_->Text(); }
QString StatusLine::StateText() const { return state_->Text(); }
QString StatusLine::CaptureText() const { return capture_->Text(); }
QString StatusLine::NoteText() const { return note_->Text(); }

void StatusLine::SetNote(const QString& text) {
    note_->SetText(text);
    note_->setVisible(!text.isEmpty());
    Arrange();
}

void StatusLine::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (event->size().width() != event->oldSize().width()) Arrange();
}

void StatusLine::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        setMinimumHeight(fontMetrics().height() + 3);
        Arrange();
    }
}

void StatusLine::Arrange() {
    // The parts in their order, a line after another as they fill: port,
    // rate, capture, what the link does (taking the rest of its line), the
    // note. A part wider than a whole line wraps on a line of its own.
    const QFontMetrics fm = fontMetrics();
    const QMargins m = lines_->contentsMargins();
    const int room = std::max(1, width() - m.left() - m.right());
    std::vector<std::vector<TextLabel*>> lines(1);
    int used = 0;
    for (TextLabel* l : {port_, rate_, capture_, state_, note_}) {
        const bool shown = (l != capture_ && l != note_) || !l->Text().isEmpty();
        if (!shown) continue;
        const int w = fm.horizontalAdvance(l->Text());
        if (!lines.back().empty() && used + kSpacing + w > room) {
            lines.emplace_back();
            used = 0;
        }
        used += (lines.back().empty() ? 0 : kSpacing) + w;
        lines.back().push_back(l);
        const bool wrap = w > room;
        l->SetWordWrap(wrap);
    }
    if (lines == arranged_) return;
    arranged_ = lines;
    while (QLayoutItem* item = lines_->takeAt(0)) {
        if (QLayout* row = item->layout()) {
            while (QLayoutItem* inner = row->takeAt(0)) delete inner;
        }
        delete item;
    }
    for (const std::vector<TextLabel*>& line : lines) {
        auto* row = new QHBoxLayout;
        row->setSpacing(kSpacing);
        // What the link does takes the rest of its line; on a line without
        // it, the last part does.
        const bool withState = std::find(line.begin(), line.end(), state_) != line.end();
        for (TextLabel* l : line) row->addWidget(l, l == state_ || (!withState && l == line.back()) ? 1 : 0);
        lines_->addLayout(row);
    }
}
