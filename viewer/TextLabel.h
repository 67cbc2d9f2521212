// A plain-text label of the strips under the window. Its text changes with
// almost every frame, but among a few texts (a reading's last digit going up
// and down, a rate between two values), and at each change the layout asks
// the label for the size its text needs, which is dear to work out (the text
// is shaped). The sizes of the texts seen are kept until the font or the
// style changes; the label shows exactly what a QLabel shows.
#pragma once

#include <QHash>
#include <QLabel>
#include <QSize>
#include <QString>

class TextLabel : public QLabel {
    Q_OBJECT
public:
    explicit TextLabel(QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void changeEvent(QEvent* event) override;

private:
    struct TextSizes {
        QSize hint, minimum;
    };
    // Enough for the texts one label takes in turn; more are forgotten.
    static constexpr qsizetype kKept = 64;
    const TextSizes& Sizes() const;
    mutable QHash<QString, TextSizes> sizes_;
};
