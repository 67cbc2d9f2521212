// A plain-text label of the strips under the window. Its text changes with
// almost every frame, but among a few texts (a reading's last digit going up
// and down, a rate between two values), and at each change the layout asks
// the label for the size its text needs, which is dear to work out (the text
// is shaped). The sizes of the texts seen are kept until the font or the
// style changes.
//
// A QLabel asks its layout to be done again at every new text. Most of the
// new texts here need just the size of the one before, so SetText keeps
// such a text to itself and only repaints: the QLabel underneath goes on
// holding the last text whose sizes differed, which has the same sizes as
// the one shown. The label paints what it shows as a QLabel paints plain
// text, but from the text shaped once (kept as the sizes are) instead of at
// every paint. Texts are given with SetText and read with Text; the label
// shows exactly what a QLabel with the same text shows.
#pragma once

#include <QHash>
#include <QLabel>
#include <QSize>
#include <QString>

#include <memory>

class QTextLayout;

class TextLabel : public QLabel {
    Q_OBJECT
public:
    explicit TextLabel(QWidget* parent = nullptr);

    void SetText(const QString& text);
    // Word wrap on or off; the sizes measured without it (or with it) are
    // forgotten.
    void SetWordWrap(bool on);
    const QString& Text() const { return shown_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    struct TextSizes {
        QSize hint, minimum;
        bool operator==(const TextSizes& o) const { return hint == o.hint && minimum == o.minimum; }
    };
    // Enough for the texts one label takes in turn; more are forgotten.
    static constexpr qsizetype kKept = 64;
    const TextSizes& Sizes() const;
    // After a font, style or screen change: nothing measured or shaped is
    // kept, and the QLabel takes the text shown.
    void Forget();
    void Remeasure();
    // Whether a text of the same sizes may be shown without the QLabel
    // taking it: only plain text painted the way paintEvent does, laid out
    // on one line, with nobody (a screen reader) reading the QLabel's text.
    bool MayKeepText() const;
    mutable QHash<QString, TextSizes> sizes_;
    // The texts shown, shaped once each; none for one that needs more than a
    // single line of plain characters.
    const QTextLayout* Shaped(const QString& text);
    QHash<QString, std::shared_ptr<QTextLayout>> shaped_;
    QString shown_;
    bool hadText_ = false;
};
