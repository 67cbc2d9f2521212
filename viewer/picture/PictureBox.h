// The oscilloscope's drawing surface: a picture box with a user scale, a
// persistent off-screen image, lines merged into the image by OR, text at a
// position and mouse events reported in user units.
#pragma once

#include "LineMerger.h"

#include <QByteArray>
#include <QImage>
#include <QPainter>
#include <QString>
#include <QWidget>
#include <QtGui/qrgb.h>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

class PictureBox : public QWidget {
    Q_OBJECT
public:
    explicit PictureBox(QWidget* parent = nullptr);
    ~PictureBox() override;

    // User scale: a point (x, y) lands at pixel
    // ((x - left) / width * Wp, (y - top) / height * Hp).
    void SetScaleLeft(double left);
    void SetScaleTop(double top);
    void SetScaleWidth(double width);
    void SetScaleHeight(double height);
    double ScaleLeft() const { return left_; }
    double ScaleTop() const { return top_; }
    double ScaleWidth() const { return width_; }
    double ScaleHeight() const { return height_; }

    // The window's view size (1 = the specified size): the widget is that
    // much larger and its font too, and lines are as many logical pixels
    // wide, so the picture is the same one at that scale, drawn at the new
    // resolution. A new scale forgets the kept layer.
    void SetViewScale(double scale);
    double ViewScale() const { return viewScale_; }

    void SetBackColor(QRgb c);
    void SetForeColor(QRgb c);
    QRgb ForeColor() const { return fore_; }

    // Straight line in the foreground colour, OR-ed into every pixel it covers.
    virtual void Line(double x1, double y1, double x2, double y2);
    // Text position in user units; Print puts the text's top left corner there,
    // in the foreground colour, with a transparent background.
    void SetCurrentXY(double x, double y);
    virtual void Print(const QString& text);

    // Fill the persistent image with the background colour.
    void Cls();
    // Show the persistent image on the screen; ends the drawing of a picture.
    void Refresh();

    // A background kept beside the image, so that a picture that starts from
    // the same one (the graticule) copies it instead of drawing it again.
    // KeepLayer keeps the image as it is now under `tag`, which must name
    // everything the caller drew it from; RestoreLayer puts that image (and
    // the text position of that moment) back and says true when the tag is
    // the kept one. A new size, pixel ratio, font or background colour
    // forgets the layer.
    virtual bool RestoreLayer(const QByteArray& tag);
    virtual void KeepLayer(const QByteArray& tag);

    // The persistent image (what the next Refresh shows), in device pixels:
    // the inner size times the screen's device pixel ratio.
    const QImage& Image() const;

    // Persistence: the traces of earlier frames kept in the picture, older
    // ones dimmer, as an intensity per device pixel and channel. Each fresh
    // trace of a channel first fades what that channel keeps by 1 / n of
    // the full intensity (so exactly the last n traces show: the newest at
    // full strength, the n-th at 1 / n) and then sets the pixels it covers
    // to full; forever: no fading until ClearPersistence. DrawPersistence
    // merges the kept traces into the image by OR, like the traces
    // themselves, in the channel's colour scaled by the intensity. Off (0)
    // at start: then nothing here runs and the picture is what it always
    // was. A new count, size or pixel ratio clears what is kept.
    static constexpr int kPersistForever = -1;
    static constexpr int kPersistFull = 65535;
    void SetPersistence(int traces);
    int Persistence() const { return persist_; }
    virtual void ClearPersistence();
    // The lines drawn between these two are a fresh trace of `channel`
    // (0..2; anything else keeps nothing).
    virtual void BeginFreshTrace(int channel);
    virtual void EndFreshTrace();
    virtual void DrawPersistence(const std::array<QRgb, 3>& colours, const std::array<bool, 3>& shown);
    // Intensity (0..kPersistFull) of a pixel last covered `age` fresh traces
    // ago with `traces` kept, and the colour a kept pixel of intensity
    // `intensity` merges in: each component times intensity / 256 / 255
    // (intensity >> 8 of 255), rounded.
    static int PersistIntensity(int traces, int age);
    static QRgb DimmedColour(QRgb colour, int intensity);

    // Drawn over the persistent image whenever the picture is shown, never
    // into it: the painter works in the image's device pixels (size given),
    // with the screen's device pixel ratio times the view scale (what the
    // lines' width follows). Empty: nothing over the image.
    using Overlay = std::function<void(QPainter& painter, const QSize& devicePixels, double ratio)>;
    void SetOverlay(Overlay overlay);
    // The picture as the screen shows it: the image with the overlay on top.
    QImage Composed() const;

signals:
    // button: bit 0 = left, bit 1 = right, bit 2 = middle; shift: bit 0 shift,
    // bit 1 ctrl, bit 2 alt; x and y in user units.
    void MouseDown(int button, int shift, float x, float y);
    void MouseMove(int button, int shift, float x, float y);

protected:
    // For drawing of its own: the image, ready at the current size (which
    // stays the picture box's to change), the
    // device point of a user point, the line width in device pixels (one
    // logical pixel at the view scale), the text position and the font at
    // the image's scale.
    QImage& Pixels();
    QPoint ToDevice(double x, double y) const;
    int PenWidth() const;
    double CurrentX() const { return curX_; }
    double CurrentY() const { return curY_; }
    QFont DeviceFont() const;
    // Ends the painter that the drawing of this picture has open, if any.
    void EndPainting() const;

    bool event(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    double left_ = 0.0, top_ = 0.0, width_ = 255.0, height_ = 257.0;
    QRgb back_ = qRgb(0, 0, 0);
    QRgb fore_ = qRgb(255, 255, 255);
    double curX_ = 0.0, curY_ = 0.0;
    double viewScale_ = 1.0;
    // Kept at the inner size in device pixels; re-made (keeping what was
    // drawn) when the widget's size or its screen's pixel ratio changes, which
    // may happen while the widget is hidden and gets no resize event.
    mutable QImage image_;
    // Its size, for the conversion of every end point of every line.
    mutable double imageW_ = 0.0, imageH_ = 0.0;  // 0: not made yet
    mutable double dpr_ = 1.0;
    // The widget's size at the last look at the pixel ratio, and whether the
    // ratio must be asked for again before the next drawing.
    mutable QSize logical_;
    mutable bool ratioStale_ = true;
    // One painter for all the text and engine-drawn lines of a picture, begun
    // by the first that needs it and ended when the picture is shown or read.
    mutable QPainter painter_;
    mutable LineMerger lines_;
    QImage layer_;
    mutable QByteArray layerTag_;  // empty: no layer kept
    double layerX_ = 0.0, layerY_ = 0.0;
    // For each row of the layer, the first row of its run of equal rows: a
    // put-back copies each row from there, so the rows under an unbroken
    // graticule are read once, not once each.
    std::vector<int> layerRowFrom_;
    Overlay overlay_;

    // What persistence keeps: per channel an intensity per device pixel of
    // the image, and the rows that may hold any (top > bottom: none).
    struct Kept {
        std::vector<std::uint16_t> level;
        int top = 0, bottom = -1;
    };
    int persist_ = 0;
    std::array<Kept, 3> kept_;
    QSize keptSize_;
    int fresh_ = -1;  // the channel whose fresh trace is being drawn
    // Scratch of the image's size where each line of a fresh trace is merged
    // alone (the same pixels as in the image), read back and cleared.
    QImage mask_;
    QPainter maskPainter_;
    void KeepLine(QPoint a, QPoint b);
    bool KeptFits();

    // What is shown, so that a Refresh asks for the part that changed only.
    // The image is, as long as base_ is not 0, the layer of that generation
    // with the lines of drawn_ merged over it in order (a layer put back or
    // just kept). Anything else drawn (text, a clear, raw pixels, a new
    // size) makes base_ 0, and the next Refresh shows everything. Lines
    // OR-ed in order: a pixel that no changed line covers holds the same
    // colour in both pictures, so the pictures differ only within the boxes
    // of the lines that differ, position by position.
    struct DrawnLine {
        QPoint a, b;
        QRgb colour;
        bool operator==(const DrawnLine& o) const { return a == o.a && b == o.b && colour == o.colour; }
    };
    mutable std::uint64_t base_ = 0;
    std::uint64_t layerGeneration_ = 0, generations_ = 0;
    std::vector<DrawnLine> drawn_;
    std::uint64_t shownBase_ = 0;
    std::vector<DrawnLine> shownLines_;
    // The device pixels that lines with their end points in `ends` may
    // cover, clipped to the image.
    QRect Widened(const QRect& ends) const;
    // The last end point converted, for the next line that starts there.
    mutable double lastX_ = 0.0, lastY_ = 0.0;
    mutable QPoint lastDevice_;
    mutable bool lastValid_ = false;

    void SetScale(double& field, double value);
    void EnsureImage() const;
    void RecheckRatio() const;
    QPainter& Painter();
};
