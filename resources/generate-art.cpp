// Draws every picture the program's forms use, in one consistent style, and
// writes the resource list that compiles them into the program:
//
//     generate-art <output folder>
//
// Pictures are drawn with QPainter from simple shapes; nothing is copied
// from elsewhere. A picture is a row in the table at the bottom: its path
// under the resource prefix, its size and how to draw it.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <QTextStream>

#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

// The palette every picture draws from.
const QColor kAccent(120, 68, 208);       // purple of the switch and buttons
const QColor kAccentLight(150, 104, 230);
const QColor kAccentDark(88, 46, 160);
const QColor kTitleGlyph(233, 237, 233);  // glyphs on the dark title bar
const QColor kGlyph(123, 123, 123);       // grey glyphs on light ground
const QColor kGlyphDark(70, 70, 70);
const QColor kMuted(200, 60, 60);

// The look a button is drawn for. Each state is rendered into a file of its own, so a new state
// needs new rows in the lists below as well as a colour in accentFor.
enum class State { Normal, Hover, Pressed, Disabled };

using Draw = std::function<void(QPainter&, const QRectF&)>;

// One row of the table. Building the row paints nothing: main calls draw later, through render,
// when the loops that made the row are over. A draw function must therefore hold copies of what it
// needs, not references to loop variables.
struct Picture {
    QString path; // under the resource prefix
    QSize size;
    // Gets a painter on a transparent image and the rectangle (0, 0, width, height) of that image.
    Draw draw;
};

// Round caps reach half the pen's width past both ends of a line, so glyph lines come out slightly
// longer than their coordinates say.
QPen pen(const QColor& color, qreal width)
{
    return QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// A state's accent: hover is lighter, pressed darker.
QColor accentFor(State state)
{
    switch (state) {
    case State::Hover:
        return kAccentLight;
    case State::Pressed:
        return kAccentDark;
    case State::Disabled:
        // Grey instead of a shade of the accent, so a disabled button loses its colour.
        return QColor(170, 170, 170);
    case State::Normal:
        break;
    }
    return kAccent;
}

// ---- glyphs, drawn into a square box ----------------------------------------

void glyphMinimize(QPainter& p, const QRectF& r, const QColor& c)
{
    // Sizes are shares of the box, so a glyph scales with its picture. In a 16-pixel box the line
    // runs from x 4 to x 12 at mid-height, about 1.8 pixels thick.
    p.setPen(pen(c, r.width() / 9));
    p.drawLine(QPointF(r.left() + r.width() * 0.25, r.center().y()), QPointF(r.right() - r.width() * 0.25, r.center().y()));
}

void glyphMaximize(QPainter& p, const QRectF& r, const QColor& c)
{
    p.setPen(pen(c, r.width() / 10));
    // The caller may have left a brush set, as titleButton does for its hover ground; without this
    // the square would be filled with it.
    p.setBrush(Qt::NoBrush);
    p.drawRect(r.adjusted(r.width() * 0.27, r.height() * 0.27, -r.width() * 0.27, -r.height() * 0.27));
}

void glyphRestore(QPainter& p, const QRectF& r, const QColor& c)
{
    p.setPen(pen(c, r.width() / 11));
    p.setBrush(Qt::NoBrush);
    // Offsets in both directions are shares of the width, so the box is expected to be square.
    // This holds for the other glyphs that use u.
    const qreal u = r.width();
    p.drawRect(QRectF(r.left() + u * 0.22, r.top() + u * 0.38, u * 0.4, u * 0.4));
    // The window behind spans 0.38 to 0.78 across and 0.22 to 0.62 down. Only the part that sticks
    // out is traced, as an open path, so no line crosses the front window.
    QPainterPath back;
    back.moveTo(r.left() + u * 0.38, r.top() + u * 0.38);
    back.lineTo(r.left() + u * 0.38, r.top() + u * 0.22);
    back.lineTo(r.left() + u * 0.78, r.top() + u * 0.22);
    back.lineTo(r.left() + u * 0.78, r.top() + u * 0.62);
    back.lineTo(r.left() + u * 0.62, r.top() + u * 0.62);
    p.drawPath(back);
}

void glyphClose(QPainter& p, const QRectF& r, const QColor& c)
{
    p.setPen(pen(c, r.width() / 9));
    // The inset keeps the cross inside the round hover ground: in a 16-pixel box it runs from
    // about 4.5 to 11.5 both ways.
    const QRectF in = r.adjusted(r.width() * 0.28, r.height() * 0.28, -r.width() * 0.28, -r.height() * 0.28);
    p.drawLine(in.topLeft(), in.bottomRight());
    p.drawLine(in.topRight(), in.bottomLeft());
}

void glyphGear(QPainter& p, const QRectF& r, const QColor& c)
{
    const QPointF centre = r.center();
    const qreal outer = r.width() * 0.38, inner = r.width() * 0.28;
    QPainterPath gear;
    // Sixteen points, 22.5 degrees apart, taken in pairs: 0 and 1 lie on the outer radius, 2 and 3
    // on the inner, 4 and 5 on the outer again. That makes four teeth with four gaps between them.
    for (int i = 0; i < 16; ++i) {
        const qreal radius = (i / 2) % 2 == 0 ? outer : inner;
        // The shift of half a step centres the first tooth on the horizontal axis: points 0 and 1
        // fall at -11.25 and +11.25 degrees.
        const qreal angle = (i * 22.5 - 11.25) * 3.14159265358979 / 180.0;
        const QPointF point(centre.x() + radius * std::cos(angle), centre.y() + radius * std::sin(angle));
        i == 0 ? gear.moveTo(point) : gear.lineTo(point);
    }
    gear.closeSubpath();
    gear.addEllipse(centre, r.width() * 0.11, r.width() * 0.11);
    // The hub circle lies inside the outline, so its area counts as enclosed twice and stays empty
    // under the odd-even rule. With the winding rule the hole could be filled.
    gear.setFillRule(Qt::OddEvenFill);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawPath(gear);
}

// Speaker with 0, 1 or 2 waves, or struck through.
void glyphSpeaker(QPainter& p, const QRectF& r, const QColor& c, int waves, bool muted)
{
    const qreal u = r.width();
    QPainterPath body;
    body.moveTo(r.left() + u * 0.15, r.top() + u * 0.38);
    body.lineTo(r.left() + u * 0.32, r.top() + u * 0.38);
    body.lineTo(r.left() + u * 0.52, r.top() + u * 0.2);
    body.lineTo(r.left() + u * 0.52, r.top() + u * 0.8);
    body.lineTo(r.left() + u * 0.32, r.top() + u * 0.62);
    body.lineTo(r.left() + u * 0.15, r.top() + u * 0.62);
    body.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawPath(body);
    // The waves are outlines, so the brush that filled the body is taken away and a pen takes its
    // place.
    p.setBrush(Qt::NoBrush);
    p.setPen(pen(c, u / 14));
    for (int wave = 0; wave < waves; ++wave) {
        // Waves are centred on the mouth of the speaker and grow outwards: in a 28-pixel box the
        // radii are about 3.9 and 7.6.
        const qreal radius = u * (0.14 + 0.13 * wave);
        // Qt counts arc angles in sixteenths of a degree, counterclockwise from three o'clock.
        // Starting at -50 and spanning 100 gives an arc that opens evenly to the right.
        p.drawArc(QRectF(r.left() + u * 0.52 - radius, r.center().y() - radius, 2 * radius, 2 * radius), -50 * 16, 100 * 16);
    }
    // The cross takes the place where the waves would be, so callers pass 0 waves together with
    // muted. It is red whatever colour c is.
    if (muted) {
        p.setPen(pen(kMuted, u / 12));
        p.drawLine(QPointF(r.left() + u * 0.62, r.top() + u * 0.36), QPointF(r.left() + u * 0.86, r.top() + u * 0.64));
        p.drawLine(QPointF(r.left() + u * 0.86, r.top() + u * 0.36), QPointF(r.left() + u * 0.62, r.top() + u * 0.64));
    }
}

void glyphMicrophone(QPainter& p, const QRectF& r, const QColor& c, bool muted)
{
    const qreal u = r.width();
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    // The corner radius is half the capsule's width, which turns both ends into half circles.
    p.drawRoundedRect(QRectF(r.left() + u * 0.38, r.top() + u * 0.14, u * 0.24, u * 0.42), u * 0.12, u * 0.12);
    p.setBrush(Qt::NoBrush);
    p.setPen(pen(c, u / 14));
    // From nine o'clock through six to three: the lower half of the ellipse, a cradle under the
    // capsule. Its lowest point is at 0.26 + 0.42 = 0.68, exactly where the stem starts.
    p.drawArc(QRectF(r.left() + u * 0.28, r.top() + u * 0.26, u * 0.44, u * 0.42), 180 * 16, 180 * 16);
    p.drawLine(QPointF(r.center().x(), r.top() + u * 0.68), QPointF(r.center().x(), r.top() + u * 0.82));
    p.drawLine(QPointF(r.left() + u * 0.36, r.top() + u * 0.84), QPointF(r.left() + u * 0.64, r.top() + u * 0.84));
    if (muted) {
        p.setPen(pen(kMuted, u / 12));
        p.drawLine(QPointF(r.left() + u * 0.22, r.top() + u * 0.18), QPointF(r.left() + u * 0.78, r.top() + u * 0.84));
    }
}

// The capture kinds, drawn as line pictures.
void glyphMonitor(QPainter& p, const QRectF& r, const QColor& c)
{
    const qreal u = r.width();
    p.setPen(pen(c, u / 18));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(r.left() + u * 0.12, r.top() + u * 0.18, u * 0.76, u * 0.5), u * 0.04, u * 0.04);
    // The stand begins at 0.18 + 0.5 = 0.68, the bottom edge of the screen.
    p.drawLine(QPointF(r.center().x(), r.top() + u * 0.68), QPointF(r.center().x(), r.top() + u * 0.8));
    p.drawLine(QPointF(r.left() + u * 0.32, r.top() + u * 0.82), QPointF(r.left() + u * 0.68, r.top() + u * 0.82));
}

void glyphWindow(QPainter& p, const QRectF& r, const QColor& c)
{
    const qreal u = r.width();
    p.setPen(pen(c, u / 18));
    p.setBrush(Qt::NoBrush);
    const QRectF frame(r.left() + u * 0.14, r.top() + u * 0.2, u * 0.72, u * 0.6);
    p.drawRoundedRect(frame, u * 0.04, u * 0.04);
    p.drawLine(QPointF(frame.left(), frame.top() + u * 0.14), QPointF(frame.right(), frame.top() + u * 0.14));
    // The dots are filled without an outline; the frame's pen would make them far bigger than
    // their radius of one pixel in a 50-pixel box.
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    for (int i = 0; i < 3; ++i)
        p.drawEllipse(QPointF(frame.left() + u * (0.07 + 0.07 * i), frame.top() + u * 0.07), u * 0.02, u * 0.02);
}

void glyphCamera(QPainter& p, const QRectF& r, const QColor& c)
{
    const qreal u = r.width();
    p.setPen(pen(c, u / 18));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(r.left() + u * 0.1, r.top() + u * 0.3, u * 0.56, u * 0.42), u * 0.06, u * 0.06);
    // Left open on the side of the body, whose right edge at 0.1 + 0.56 = 0.66 closes the shape.
    QPainterPath lens;
    lens.moveTo(r.left() + u * 0.66, r.top() + u * 0.44);
    lens.lineTo(r.left() + u * 0.9, r.top() + u * 0.32);
    lens.lineTo(r.left() + u * 0.9, r.top() + u * 0.7);
    lens.lineTo(r.left() + u * 0.66, r.top() + u * 0.58);
    p.drawPath(lens);
}

void glyphGamepad(QPainter& p, const QRectF& r, const QColor& c)
{
    const qreal u = r.width();
    p.setPen(pen(c, u / 18));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(r.left() + u * 0.1, r.top() + u * 0.3, u * 0.8, u * 0.42), u * 0.18, u * 0.18);
    // The two strokes of the direction pad cross at (0.32, 0.51), which is mid-height of the body:
    // 0.3 + 0.42 / 2.
    p.drawLine(QPointF(r.left() + u * 0.24, r.top() + u * 0.51), QPointF(r.left() + u * 0.4, r.top() + u * 0.51));
    p.drawLine(QPointF(r.left() + u * 0.32, r.top() + u * 0.43), QPointF(r.left() + u * 0.32, r.top() + u * 0.59));
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawEllipse(QPointF(r.left() + u * 0.64, r.top() + u * 0.46), u * 0.04, u * 0.04);
    p.drawEllipse(QPointF(r.left() + u * 0.74, r.top() + u * 0.56), u * 0.04, u * 0.04);
}

void glyphFilm(QPainter& p, const QRectF& r, const QColor& c)
{
    const qreal u = r.width();
    p.setPen(pen(c, u / 18));
    p.setBrush(Qt::NoBrush);
    const QRectF frame(r.left() + u * 0.16, r.top() + u * 0.16, u * 0.68, u * 0.68);
    p.drawRoundedRect(frame, u * 0.06, u * 0.06);
    QPainterPath play;
    // The triangle reaches further to the right of the middle than to the left, which puts its
    // centre of mass at about 0.49, so it looks centred.
    play.moveTo(r.left() + u * 0.42, r.top() + u * 0.36);
    play.lineTo(r.left() + u * 0.64, r.top() + u * 0.5);
    play.lineTo(r.left() + u * 0.42, r.top() + u * 0.64);
    play.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawPath(play);
}

// A capital T with a foot, built from three strokes: bar, stem and foot.
void glyphText(QPainter& p, const QRectF& r, const QColor& c)
{
    const qreal u = r.width();
    p.setPen(pen(c, u / 12));
    p.drawLine(QPointF(r.left() + u * 0.24, r.top() + u * 0.24), QPointF(r.left() + u * 0.76, r.top() + u * 0.24));
    p.drawLine(QPointF(r.center().x(), r.top() + u * 0.24), QPointF(r.center().x(), r.top() + u * 0.78));
    p.drawLine(QPointF(r.left() + u * 0.4, r.top() + u * 0.78), QPointF(r.left() + u * 0.6, r.top() + u * 0.78));
}

void glyphPicture(QPainter& p, const QRectF& r, const QColor& c)
{
    const qreal u = r.width();
    p.setPen(pen(c, u / 18));
    p.setBrush(Qt::NoBrush);
    const QRectF frame(r.left() + u * 0.14, r.top() + u * 0.2, u * 0.72, u * 0.6);
    p.drawRoundedRect(frame, u * 0.04, u * 0.04);
    // An open line across the picture; with no brush set, neither the hills nor the sun is filled.
    QPainterPath hills;
    hills.moveTo(frame.left() + u * 0.04, frame.bottom() - u * 0.06);
    hills.lineTo(frame.left() + u * 0.26, frame.top() + u * 0.28);
    hills.lineTo(frame.left() + u * 0.42, frame.top() + u * 0.44);
    hills.lineTo(frame.left() + u * 0.52, frame.top() + u * 0.36);
    hills.lineTo(frame.right() - u * 0.04, frame.bottom() - u * 0.06);
    p.drawPath(hills);
    p.drawEllipse(QPointF(frame.right() - u * 0.16, frame.top() + u * 0.15), u * 0.06, u * 0.06);
}

void glyphArrow(QPainter& p, const QRectF& r, const QColor& c, bool up)
{
    // Measured by the height, because the same arrow goes into square 16 x 16 pictures and into
    // wide 38 x 27 ones, where the width would make it too large.
    const qreal h = r.height();
    const QPointF centre = r.center();
    p.setPen(pen(c, h / 10));
    // The y axis points down, so a negative dy puts the tip above the ends. In a box 27 high, up
    // gives dy = -4.86: the ends lie at about 18.4 and the tip at 8.6.
    const qreal dy = up ? -h * 0.18 : h * 0.18;
    p.drawLine(QPointF(centre.x() - h * 0.22, centre.y() - dy), QPointF(centre.x(), centre.y() + dy));
    p.drawLine(QPointF(centre.x(), centre.y() + dy), QPointF(centre.x() + h * 0.22, centre.y() - dy));
}

void glyphPlusMinus(QPainter& p, const QRectF& r, const QColor& c, bool plus)
{
    // Height again, so that the sign has the same size as the arrows: each arm is about 5.9 pixels
    // long in a box 27 high.
    const qreal h = r.height();
    const QPointF centre = r.center();
    p.setPen(pen(c, h / 10));
    p.drawLine(QPointF(centre.x() - h * 0.22, centre.y()), QPointF(centre.x() + h * 0.22, centre.y()));
    if (plus)
        p.drawLine(QPointF(centre.x(), centre.y() - h * 0.22), QPointF(centre.x(), centre.y() + h * 0.22));
}

// The source list's eye: the row widget recolours it from its middle pixel,
// so the pupil covers the middle.
void glyphEye(QPainter& p, const QRectF& r, const QColor& c, bool open)
{
    const qreal u = r.width();
    p.setPen(pen(c, u / 12));
    p.setBrush(Qt::NoBrush);
    QPainterPath lids;
    lids.moveTo(r.left() + u * 0.08, r.center().y());
    // A quadratic curve goes only halfway to its control point: from 0.5 towards 0.08 the upper
    // lid peaks at 0.29 of the height, and the lower one mirrors it at 0.71. The pupil, from 0.33
    // to 0.67, fits between them.
    lids.quadTo(QPointF(r.center().x(), r.top() + u * 0.08), QPointF(r.right() - u * 0.08, r.center().y()));
    lids.quadTo(QPointF(r.center().x(), r.bottom() - u * 0.08), QPointF(r.left() + u * 0.08, r.center().y()));
    p.drawPath(lids);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawEllipse(r.center(), u * 0.17, u * 0.17);
    if (!open) {
        // The stroke keeps the colour c and runs through the centre, so the middle pixel that the
        // row widget samples has the same colour for both eyes. The red of the muted glyphs would
        // change it.
        p.setPen(pen(c, u / 10));
        p.drawLine(QPointF(r.left() + u * 0.15, r.bottom() - u * 0.15), QPointF(r.right() - u * 0.15, r.top() + u * 0.15));
    }
}

void glyphPencil(QPainter& p, const QRectF& r, const QColor& c)
{
    const qreal u = r.width();
    p.setPen(pen(c, u / 9));
    p.drawLine(QPointF(r.left() + u * 0.25, r.bottom() - u * 0.25), QPointF(r.right() - u * 0.25, r.top() + u * 0.25));
    p.drawLine(QPointF(r.left() + u * 0.2, r.bottom() - u * 0.15), QPointF(r.left() + u * 0.45, r.bottom() - u * 0.15));
}

void glyphRefresh(QPainter& p, const QRectF& r, const QColor& c)
{
    const qreal u = r.width();
    p.setPen(pen(c, u / 10));
    p.setBrush(Qt::NoBrush);
    const QRectF ring = r.adjusted(u * 0.2, u * 0.2, -u * 0.2, -u * 0.2);
    // Starts at 30 degrees and runs 300 counterclockwise, which leaves a gap of 60 degrees on the
    // right. The two lines below form the arrow head near its upper end.
    p.drawArc(ring, 30 * 16, 300 * 16);
    p.drawLine(QPointF(ring.right(), ring.top() + u * 0.05), QPointF(ring.right(), ring.top() + u * 0.24));
    p.drawLine(QPointF(ring.right(), ring.top() + u * 0.05), QPointF(ring.right() - u * 0.18, ring.top() + u * 0.05));
}

void glyphPower(QPainter& p, const QRectF& r, const QColor& c)
{
    const qreal u = r.width();
    p.setPen(pen(c, u / 10));
    p.setBrush(Qt::NoBrush);
    // From 120 degrees over 300 to 60: the gap of 60 degrees sits at the top, where the upright
    // bar passes through.
    p.drawArc(r.adjusted(u * 0.2, u * 0.22, -u * 0.2, -u * 0.18), 120 * 16, 300 * 16);
    p.drawLine(QPointF(r.center().x(), r.top() + u * 0.12), QPointF(r.center().x(), r.top() + u * 0.46));
}

void glyphPerson(QPainter& p, const QRectF& r, const QColor& c)
{
    const qreal u = r.width();
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawEllipse(QPointF(r.center().x(), r.top() + u * 0.38), u * 0.17, u * 0.17);
    // The shoulders reach down to 0.62 + 0.5 = 1.12 of the box, past its lower edge. The picture's
    // edge or a clip set by the caller cuts them off.
    p.drawEllipse(QRectF(r.left() + u * 0.2, r.top() + u * 0.62, u * 0.6, u * 0.5));
}

// ---- grounds -------------------------------------------------------------------

void roundedFill(QPainter& p, const QRectF& r, const QColor& fill, const QColor& border, qreal radius)
{
    // An invalid colour, such as a default QColor(), means no border.
    p.setPen(border.isValid() ? QPen(border, 1) : QPen(Qt::NoPen));
    p.setBrush(fill);
    // Half a pixel inwards puts the one-pixel border on pixel centres; on the edge itself it would
    // be smeared over two pixels and cut off outside.
    p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
}

// A pill: the corner radius is half the height, so 30 pixels high gives 15. The top is 12 percent
// lighter than the state's accent, into which the gradient runs.
void accentButton(QPainter& p, const QRectF& r, State state)
{
    QLinearGradient gradient(r.topLeft(), r.bottomLeft());
    const QColor base = accentFor(state);
    gradient.setColorAt(0, base.lighter(112));
    gradient.setColorAt(1, base);
    p.setPen(Qt::NoPen);
    p.setBrush(gradient);
    p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), r.height() / 2, r.height() / 2);
}

void outlineButton(QPainter& p, const QRectF& r, State state)
{
    // The last tint serves Pressed and would serve Disabled too. There is no disabled look here,
    // so the caller with a disabled button draws it with roundedFill.
    const QColor fill = state == State::Normal ? Qt::white : state == State::Hover ? QColor(243, 238, 252) : QColor(226, 214, 248);
    p.setPen(QPen(accentFor(state), 1));
    p.setBrush(fill);
    p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), r.height() / 2, r.height() / 2);
}

// A round hover ground behind a title-bar glyph.
void titleButton(QPainter& p, const QRectF& r, State state,
                 const std::function<void(QPainter&, const QRectF&, const QColor&)>& glyph, bool danger = false)
{
    // In the normal state the ground stays transparent and the title bar shows through.
    if (state != State::Normal) {
        // The closing button gets a solid red. The others get white at alpha 60, a faint light
        // patch on the dark bar; pressing darkens either one and keeps its alpha.
        const QColor hot = danger ? QColor(214, 64, 64) : QColor(255, 255, 255, 60);
        p.setPen(Qt::NoPen);
        p.setBrush(state == State::Pressed ? hot.darker(130) : hot);
        p.drawEllipse(r);
    }
    // Drawn last to lie on top of the ground. The painter still holds the ground's brush here, so
    // a glyph has to set the pen and brush it needs.
    glyph(p, r, kTitleGlyph);
}

// ---- the login window -----------------------------------------------------------

// A white rounded mark on a coloured disk: the outside-account buttons.
void providerDisk(QPainter& p, const QRectF& r, const QColor& color)
{
    // The pen stays off after the call, and marks drawn next rely on that when they set only a
    // brush.
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    // Ten pixels free on each side: a 60 x 60 picture gets a disk 40 across.
    p.drawEllipse(r.adjusted(10, 10, -10, -10));
}

void drawWechat(QPainter& p, const QRectF& r)
{
    providerDisk(p, r, QColor(7, 193, 96));
    p.setBrush(Qt::white);
    // These offsets are pixels, laid out for a 60 x 60 picture; unlike the glyphs, the mark does
    // not scale with r. The two other marks below work the same way.
    p.drawEllipse(QRectF(r.x() + 17, r.y() + 20, 16, 13));
    p.drawEllipse(QRectF(r.x() + 26, r.y() + 27, 15, 12));
}

void drawWeibo(QPainter& p, const QRectF& r)
{
    providerDisk(p, r, QColor(230, 22, 45));
    p.setPen(pen(Qt::white, 3));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(r.x() + 18, r.y() + 23, 22, 15));
    // Removes the wide white pen of the ring, which would make the inner dot too big.
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(r.x() + 25, r.y() + 28, 7, 6));
}

void drawQq(QPainter& p, const QRectF& r)
{
    providerDisk(p, r, QColor(18, 150, 219));
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(r.x() + 22, r.y() + 16, 16, 20));
    p.drawEllipse(QRectF(r.x() + 19, r.y() + 32, 22, 12));
}

// Appends its rows to the caller's list. The path given here becomes both the file's place in the
// output folder and its name in the resource list, so renaming one changes the path under which a
// form must ask for it.
void addLoginPictures(std::vector<Picture>& all)
{
    const QString login = QStringLiteral("images/login/");
    const auto add = [&](const QString& name, QSize size, Draw draw) { all.push_back({login + name, size, std::move(draw)}); };
    const std::vector<std::pair<QString, State>> closeStates = {
        {QStringLiteral("正常"), State::Normal}, {QStringLiteral("悬停"), State::Hover}, {QStringLiteral("点击"), State::Pressed}};
    // The lambda copies state under the same name: a structured binding cannot be captured
    // directly before C++20, and the copy must outlive the loop anyway. The loops further down do
    // likewise.
    for (const auto& [suffix, state] : closeStates) {
        add(QStringLiteral("关闭-") + suffix + QStringLiteral(".png"), {16, 16},
            [state = state](QPainter& p, const QRectF& r) { titleButton(p, r, state, glyphClose, true); });
    }
    const std::vector<std::pair<QString, State>> buttonStates = {
        {QStringLiteral("normal"), State::Normal}, {QStringLiteral("hover"), State::Hover},
        {QStringLiteral("clicked"), State::Pressed}, {QStringLiteral("disable"), State::Disabled}};
    for (const auto& [suffix, state] : buttonStates) {
        add(QStringLiteral("login_") + suffix + QStringLiteral(".png"), {240, 35},
            [state = state](QPainter& p, const QRectF& r) { accentButton(p, r, state); });
        // The two sets name the same state differently: Pressed gives login_clicked.png but
        // authcode_pressed.png. The other suffixes are shared.
        const QString pressed = state == State::Pressed ? QStringLiteral("pressed") : suffix;
        // Goes into the list directly, since add would put it under images/login/.
        all.push_back({QStringLiteral("images/authcode/authcode_") + pressed + QStringLiteral(".png"), {110, 35},
                       [state = state](QPainter& p, const QRectF& r) {
                           if (state == State::Disabled)
                               roundedFill(p, r, QColor(240, 240, 240), QColor(200, 200, 200), r.height() / 2);
                           else
                               outlineButton(p, r, state);
                       }});
    }
    add(QStringLiteral("checkbox_normal.png"), {14, 14},
        [](QPainter& p, const QRectF& r) { roundedFill(p, r, Qt::white, QColor(189, 189, 189), 3); });
    add(QStringLiteral("checkbox_checked.png"), {14, 14}, [](QPainter& p, const QRectF& r) {
        roundedFill(p, r, kAccent, kAccent, 3);
        p.setPen(pen(Qt::white, 1.8));
        // The tick is placed in pixels of the 14 x 14 box: a short stroke down to (6, 10), then a
        // long one up to the right.
        p.drawPolyline(QPolygonF({QPointF(3.5, 7.5), QPointF(6, 10), QPointF(10.5, 4.5)}));
    });
    add(QStringLiteral("splitline.png"), {4, 240}, [](QPainter& p, const QRectF& r) {
        // A thin line with 20 pixels free at both ends: in a picture 240 high it runs from y 20 to
        // y 220.
        p.fillRect(QRectF(r.center().x() - 0.5, r.top() + 20, 1, r.height() - 40), QColor(226, 226, 226));
    });
    add(QStringLiteral("wechat.png"), {60, 60}, drawWechat);
    add(QStringLiteral("weibo.png"), {60, 60}, drawWeibo);
    add(QStringLiteral("qq.png"), {60, 60}, drawQq);
    // The box is 56 wide after the inset, so a radius of 28 rounds it into a circle.
    add(QStringLiteral("thirdlogin_normal.png"), {60, 60},
        [](QPainter& p, const QRectF& r) { roundedFill(p, r.adjusted(2, 2, -2, -2), Qt::white, QColor(226, 226, 226), 28); });
    add(QStringLiteral("thirdlogin_click.png"), {60, 60},
        [](QPainter& p, const QRectF& r) { roundedFill(p, r.adjusted(2, 2, -2, -2), QColor(243, 238, 252), kAccentLight, 28); });
}

// ---- the table -----------------------------------------------------------------

// The property and settings dialogs: their buttons, the opacity handle,
// the outline switch, the combo boxes' arrow and the settings panel.
void addDialogPictures(std::vector<Picture>& all)
{
    const QString page = QStringLiteral("images/MainPage/");
    const auto add = [&](const QString& name, QSize size, Draw draw) { all.push_back({page + name, size, std::move(draw)}); };
    const std::vector<std::pair<QString, State>> threeStates = {
        {QStringLiteral("正常"), State::Normal}, {QStringLiteral("悬停"), State::Hover}, {QStringLiteral("点击"), State::Pressed}};
    for (const auto& [suffix, state] : threeStates) {
        add(QStringLiteral("恢复默认设置-") + suffix + QStringLiteral(".png"), {102, 30},
            [state = state](QPainter& p, const QRectF& r) { accentButton(p, r, state); });
        add(QStringLiteral("选择字体-") + suffix + QStringLiteral(".png"), {87, 26},
            [state = state](QPainter& p, const QRectF& r) { accentButton(p, r, state); });
    }
    // Makes a draw function for a ring colour. The inner lambda copies the colour because the
    // parameter is a reference that is gone by the time main draws.
    const auto handle = [](const QColor& ring) {
        return [ring](QPainter& p, const QRectF& r) {
            p.setPen(QPen(ring, 2));
            p.setBrush(Qt::white);
            p.drawEllipse(r.adjusted(1.5, 1.5, -1.5, -1.5));
        };
    };
    add(QStringLiteral("图片透明度滑块-正常.png"), {16, 16}, handle(kAccent));
    add(QStringLiteral("图片透明度滑块-悬停和点击.png"), {16, 16}, handle(kAccentDark));
    add(QStringLiteral("描边1.png"), {16, 16}, [](QPainter& p, const QRectF& r) {
        roundedFill(p, r.adjusted(1, 1, -1, -1), Qt::white, QColor(190, 190, 190), 3);
    });
    add(QStringLiteral("描边2.png"), {16, 16}, [](QPainter& p, const QRectF& r) {
        roundedFill(p, r.adjusted(1, 1, -1, -1), kAccent, kAccent, 3);
        p.setPen(pen(Qt::white, 1.8));
        p.drawPolyline(QPolygonF({QPointF(4.5, 8.2), QPointF(7, 10.8), QPointF(11.8, 5.2)}));
    });
    add(QStringLiteral("下拉小三角.png"), {10, 6}, [](QPainter& p, const QRectF& r) {
        p.setPen(Qt::NoPen);
        p.setBrush(kGlyph);
        // Points down: the whole top edge, then the middle of the bottom edge.
        p.drawPolygon(QPolygonF({r.topLeft(), r.topRight(), QPointF(r.center().x(), r.bottom())}));
    });
    add(QStringLiteral("底2.png"), {525, 360}, [](QPainter& p, const QRectF& r) {
        // Eight rectangles, each a pixel further in, with alpha rising from 6 to 27. They overlap,
        // so the darkness adds up towards the middle and fades out at the edge. The white panel
        // then covers all but the outer 8 pixels.
        for (int i = 0; i < 8; ++i) {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0, 0, 0, 6 + i * 3));
            p.drawRoundedRect(r.adjusted(i, i, -i, -i), 10, 10);
        }
        roundedFill(p, r.adjusted(8, 8, -8, -8), Qt::white, QColor(226, 226, 226), 6);
    });
}

// Declared ahead because pictures() uses it for the logo while its body comes later.
void drawAppIcon(QPainter& p, const QRectF& r);

// Builds the whole table in memory; files appear only when main walks through it. The order of the
// rows is the order in the resource list.
std::vector<Picture> pictures()
{
    std::vector<Picture> all;
    const QString page = QStringLiteral("images/MainPage/");
    const auto add = [&](const QString& name, QSize size, Draw draw) { all.push_back({page + name, size, std::move(draw)}); };
    const std::vector<std::pair<QString, State>> threeStates = {
        {QStringLiteral("正常"), State::Normal}, {QStringLiteral("悬停"), State::Hover}, {QStringLiteral("点击"), State::Pressed}};

    // Title bar buttons.
    using Glyph = std::function<void(QPainter&, const QRectF&, const QColor&)>;
    // Name, glyph and whether the button is the dangerous one, which gets the red ground. Four
    // entries in three states make twelve pictures.
    const std::vector<std::tuple<QString, Glyph, bool>> titleGlyphs = {
        {QStringLiteral("最小化"), glyphMinimize, false},
        {QStringLiteral("窗口放大缩小1"), glyphMaximize, false},
        {QStringLiteral("窗口放大缩小2"), glyphRestore, false},
        {QStringLiteral("关闭"), glyphClose, true},
    };
    for (const auto& [base, glyph, danger] : titleGlyphs) {
        for (const auto& [suffix, state] : threeStates) {
            add(base + QLatin1Char('-') + suffix + QStringLiteral(".png"), {16, 16},
                [glyph = glyph, danger = danger, state = state](QPainter& p, const QRectF& r) { titleButton(p, r, state, glyph, danger); });
        }
    }

    for (const auto& [suffix, state] : threeStates) {
        // Grey at rest, and the accent of the state otherwise, so hovering lights it up and
        // pressing darkens it.
        add(QStringLiteral("设置-") + suffix + QStringLiteral(".png"), {28, 28},
            [state = state](QPainter& p, const QRectF& r) { glyphGear(p, r, state == State::Normal ? kGlyph : accentFor(state)); });
        add(QStringLiteral("开始直播-") + suffix + QStringLiteral(".png"), {135, 36},
            [state = state](QPainter& p, const QRectF& r) { accentButton(p, r, state); });
        add(QStringLiteral("添加直播源设备底1-") + suffix + QStringLiteral(".png"), {124, 106}, [state = state](QPainter& p, const QRectF& r) {
            // Hovering changes only the border here; the fill turns purple when pressed. The dark
            // variant below changes its fill in each state.
            const QColor fill = state == State::Pressed ? QColor(236, 228, 250) : Qt::white;
            roundedFill(p, r, fill, state == State::Normal ? QColor(214, 214, 214) : accentFor(state), 6);
        });
        add(QStringLiteral("添加直播源设备底2-") + suffix + QStringLiteral(".png"), {124, 106}, [state = state](QPainter& p, const QRectF& r) {
            const QColor fill = state == State::Normal ? QColor(78, 78, 78) : state == State::Hover ? QColor(92, 92, 92) : kAccentDark;
            roundedFill(p, r, fill, state == State::Normal ? QColor(96, 96, 96) : kAccentLight, 6);
        });
        // The source list's small buttons share one ground.
        add(suffix + QStringLiteral(".png"), {38, 27}, [state = state](QPainter& p, const QRectF& r) {
            const QColor fill = state == State::Normal ? QColor(211, 211, 211) : state == State::Hover ? QColor(196, 196, 196) : QColor(181, 181, 181);
            p.fillRect(r, fill);
            p.setPen(QColor(190, 190, 190));
            // Half a pixel in from the right edge, at x 37.5, which is the centre of the last
            // column. It separates neighbouring buttons that share this ground.
            p.drawLine(r.topRight() - QPointF(0.5, 0), r.bottomRight() - QPointF(0.5, 0));
        });
        // The normal picture ends in "1" where the others have a dash and the state, so the name
        // cannot be put together like the rest.
        add(QStringLiteral("确定") + (state == State::Normal ? QStringLiteral("1") : QLatin1Char('-') + suffix) + QStringLiteral(".png"),
            {80, 30}, [state = state](QPainter& p, const QRectF& r) { accentButton(p, r, state); });
        add(QStringLiteral("取消-") + suffix + QStringLiteral(".png"), {80, 30},
            [state = state](QPainter& p, const QRectF& r) { outlineButton(p, r, state); });
    }
    // Added outside the loop, as threeStates has no disabled entry and only these two buttons of
    // the page have such a picture.
    add(QStringLiteral("开始直播-未激活.png"), {135, 36}, [](QPainter& p, const QRectF& r) { accentButton(p, r, State::Disabled); });
    add(QStringLiteral("确定-未激活.png"), {80, 30}, [](QPainter& p, const QRectF& r) { accentButton(p, r, State::Disabled); });

    // Same 38 x 27 size as the ground above but transparent around the sign, so it can lie over
    // any state of that ground.
    add(QStringLiteral("+.png"), {38, 27}, [](QPainter& p, const QRectF& r) { glyphPlusMinus(p, r, kGlyphDark, true); });
    add(QStringLiteral("-.png"), {38, 27}, [](QPainter& p, const QRectF& r) { glyphPlusMinus(p, r, kGlyphDark, false); });
    add(QStringLiteral("上.png"), {38, 27}, [](QPainter& p, const QRectF& r) { glyphArrow(p, r, kGlyphDark, true); });
    add(QStringLiteral("下.png"), {38, 27}, [](QPainter& p, const QRectF& r) { glyphArrow(p, r, kGlyphDark, false); });

    // The source list's eye and its context menu.
    add(QStringLiteral("visible_mask.png"), {16, 16}, [](QPainter& p, const QRectF& r) { glyphEye(p, r, kGlyphDark, true); });
    add(QStringLiteral("invisible_mask.png"), {16, 16}, [](QPainter& p, const QRectF& r) { glyphEye(p, r, kGlyphDark, false); });
    add(QStringLiteral("上移1.png"), {16, 16}, [](QPainter& p, const QRectF& r) { glyphArrow(p, r, kGlyphDark, true); });
    add(QStringLiteral("下移1.png"), {16, 16}, [](QPainter& p, const QRectF& r) { glyphArrow(p, r, kGlyphDark, false); });
    add(QStringLiteral("编辑1.png"), {16, 16}, [](QPainter& p, const QRectF& r) { glyphPencil(p, r, kGlyphDark); });
    add(QStringLiteral("删除1.png"), {16, 16}, [](QPainter& p, const QRectF& r) { glyphClose(p, r, kGlyphDark); });

    // Sound buttons: grey at rest, accent on hover.
    const std::vector<std::tuple<QString, int, bool, QColor>> speakers = {
        {QStringLiteral("喇叭2-1"), 2, false, kGlyph}, {QStringLiteral("喇叭1"), 2, false, kAccent},
        {QStringLiteral("喇叭2-2"), 1, false, kGlyph}, {QStringLiteral("喇叭2"), 1, false, kAccent},
        {QStringLiteral("喇叭2-3"), 0, true, kGlyph},  {QStringLiteral("喇叭3"), 0, true, kAccent},
        {QStringLiteral("喇叭关闭-点击"), 0, true, kAccentDark},
    };
    // Each row gives name, number of waves, muted and colour. Muted rows have 0 waves, which
    // leaves room for the cross.
    for (const auto& [name, waves, muted, color] : speakers) {
        add(name + QStringLiteral(".png"), {28, 28},
            [waves = waves, muted = muted, color = color](QPainter& p, const QRectF& r) { glyphSpeaker(p, r, color, waves, muted); });
    }
    const std::vector<std::tuple<QString, bool, QColor>> microphones = {
        {QStringLiteral("麦克风音量-1"), false, kGlyph},      {QStringLiteral("麦克风音量-2"), false, kAccent},
        {QStringLiteral("麦克风禁止-正常"), true, kGlyph},    {QStringLiteral("麦克风音量禁止-悬停"), true, kAccent},
        {QStringLiteral("麦克风禁止-点击"), true, kAccentDark},
    };
    for (const auto& [name, muted, color] : microphones) {
        add(name + QStringLiteral(".png"), {28, 28},
            [muted = muted, color = color](QPainter& p, const QRectF& r) { glyphMicrophone(p, r, color, muted); });
    }

    // Capture kinds: grey on the light page ("1" or no number), white on the pop ("2").
    const std::vector<std::tuple<QString, QString, Glyph>> kinds = {
        {QStringLiteral("应用程序1"), QStringLiteral("应用程序2"), glyphMonitor},
        {QStringLiteral("获取窗口1"), QStringLiteral("获取窗口2"), glyphWindow},
        {QStringLiteral("视频设备1"), QStringLiteral("视频设备2"), glyphCamera},
        {QStringLiteral("游戏1"), QStringLiteral("游戏2"), glyphGamepad},
        {QStringLiteral("视频文件图标"), QStringLiteral("视频文件图标2"), glyphFilm},
        {QStringLiteral("文字图标"), QStringLiteral("文字图标2"), glyphText},
        {QStringLiteral("图片图标"), QStringLiteral("图片图标2"), glyphPicture},
    };
    // Both variants come from one glyph and differ only in colour, so their shapes match exactly.
    // Seven kinds give fourteen pictures.
    for (const auto& [light, dark, glyph] : kinds) {
        add(light + QStringLiteral(".png"), {50, 50}, [glyph = glyph](QPainter& p, const QRectF& r) { glyph(p, r, kGlyph); });
        add(dark + QStringLiteral(".png"), {50, 50}, [glyph = glyph](QPainter& p, const QRectF& r) { glyph(p, r, Qt::white); });
    }

    add(QStringLiteral("添加直播源底2.png"), {600, 132}, [](QPainter& p, const QRectF& r) {
        // Alpha 235 lets a little of what lies behind shine through; the lighter line marks the
        // upper edge.
        p.fillRect(r, QColor(52, 52, 52, 235));
        p.setPen(QColor(90, 90, 90));
        p.drawLine(r.topLeft(), r.topRight());
    });
    add(QStringLiteral("缩放图标.png"), {8, 8}, [](QPainter& p, const QRectF&) {
        p.setPen(Qt::NoPen);
        p.setBrush(kGlyph);
        // Six dots in rows of one, two and three, which fill the lower right corner as a resize
        // grip. The positions are pixels of the 8 x 8 picture, which is why the rectangle is not
        // used.
        for (const QPointF& dot : {QPointF(6.5, 1.5), QPointF(6.5, 4), QPointF(4, 4), QPointF(6.5, 6.5), QPointF(4, 6.5), QPointF(1.5, 6.5)})
            p.drawEllipse(dot, 0.9, 0.9);
    });
    add(QStringLiteral("用户头像占位图.png"), {30, 30}, [](QPainter& p, const QRectF& r) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(196, 190, 204));
        p.drawEllipse(r);
        // The shoulders of the figure run past the box, from about 18.6 to 33.6 in a height of 30,
        // and the clip cuts them to the disk. It is set after the disk is painted, because a
        // region clip has hard edges and would spoil the disk's smooth rim. The painter serves
        // this picture alone, so the clip need not be undone.
        p.setClipRegion(QRegion(r.toRect(), QRegion::Ellipse));
        glyphPerson(p, r, Qt::white);
    });
    add(QStringLiteral("声音滑块底.png"), {6, 80}, [](QPainter& p, const QRectF& r) { roundedFill(p, r, kAccent, QColor(), 3); });
    add(QStringLiteral("声音滑块.png"), {6, 80}, [](QPainter& p, const QRectF& r) { roundedFill(p, r, QColor(200, 200, 200), QColor(), 3); });
    add(QStringLiteral("声音滚动条滑块.png"), {8, 8}, [](QPainter& p, const QRectF& r) {
        p.setPen(QPen(kAccent, 1.5));
        p.setBrush(Qt::white);
        p.drawEllipse(r.adjusted(0.75, 0.75, -0.75, -0.75));
    });
    add(QStringLiteral("在线更新-正常.png"), {16, 16}, [](QPainter& p, const QRectF& r) { glyphRefresh(p, r, kGlyphDark); });
    add(QStringLiteral("注销-正常.png"), {16, 16}, [](QPainter& p, const QRectF& r) { glyphPower(p, r, kGlyphDark); });
    add(QStringLiteral("底板.png"), {350, 190}, [](QPainter& p, const QRectF& r) {
        // A soft shadow ring inside the 20-pixel border, then the white panel.
        for (int i = 0; i < 8; ++i) {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0, 0, 0, 6 + i * 3));
            // Insets run from 12 to 19, so the ring ends right where the panel starts at 20. The
            // outer 12 pixels stay transparent, and the panel measures 310 x 150.
            p.drawRoundedRect(r.adjusted(12 + i, 12 + i, -12 - i, -12 - i), 10, 10);
        }
        roundedFill(p, r.adjusted(20, 20, -20, -20), Qt::white, QColor(226, 226, 226), 6);
    });
    // The update dialog's mark: the program's icon and its name.
    add(QStringLiteral("logo.png"), {84, 40}, [](QPainter& p, const QRectF& r) {
        // An icon of 28 pixels with 6 above and 6 below is centred in the height of 40.
        drawAppIcon(p, QRectF(r.left(), r.top() + 6, 28, 28));
        QFont font(QStringLiteral("Noto Sans CJK SC"));
        font.setPixelSize(12);
        font.setBold(true);
        p.setFont(font);
        p.setPen(kAccentDark);
        // The text starts at x 31, three pixels after the icon. If the font is not installed, Qt
        // picks another, and the width of the name may change.
        p.drawText(r.adjusted(31, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("Quorvel"));
    });
    addLoginPictures(all);
    addDialogPictures(all);
    return all;
}

// Everything is a share of the width, so the same drawing serves the 28-pixel mark in the logo,
// the 64-pixel window icon and the 256-pixel launcher icon.
void drawAppIcon(QPainter& p, const QRectF& r)
{
    const qreal u = r.width();
    QLinearGradient gradient(r.topLeft(), r.bottomRight());
    gradient.setColorAt(0, kAccentLight);
    gradient.setColorAt(1, kAccentDark);
    p.setPen(Qt::NoPen);
    p.setBrush(gradient);
    p.drawRoundedRect(r.adjusted(u * 0.04, u * 0.04, -u * 0.04, -u * 0.04), u * 0.22, u * 0.22);
    // A play mark inside two broadcast arcs.
    QPainterPath play;
    play.moveTo(r.left() + u * 0.42, r.top() + u * 0.36);
    play.lineTo(r.left() + u * 0.64, r.top() + u * 0.5);
    play.lineTo(r.left() + u * 0.42, r.top() + u * 0.64);
    play.closeSubpath();
    p.setBrush(Qt::white);
    p.drawPath(play);
    p.setBrush(Qt::NoBrush);
    p.setPen(pen(QColor(254, 213, 68), u * 0.05));
    // Both arcs cover the right quarter, from -45 to +45 degrees. They cross the middle line at
    // 0.77 and 0.87 of the width, clear of the play mark's tip at 0.64 and inside the plate's edge
    // at 0.96.
    for (qreal radius : {u * 0.27, u * 0.37})
        p.drawArc(QRectF(r.center().x() - radius, r.center().y() - radius, 2 * radius, 2 * radius), -45 * 16, 90 * 16);
}

// Gives each picture a fresh image and painter, so pens, brushes and clips left by one draw
// function cannot reach the next.
QImage render(QSize size, const Draw& draw)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels; without this, rubbish would show wherever nothing is
    // drawn.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    draw(painter, QRectF(QPointF(0, 0), QSizeF(size)));
    // Ends painting before the image is handed back, as a painter must not stay active on an image
    // that is moved away.
    painter.end();
    return image;
}

bool save(const QImage& image, const QString& path, const char* format)
{
    // Rows name files in subfolders, which must exist before the image can be written. If this
    // fails, the save below fails too and reports it.
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (image.save(path, format))
        return true;
    std::fprintf(stderr, "generate-art: cannot write %s\n", qPrintable(path));
    return false;
}

} // namespace

// Exit codes: 2 for a wrong call, 1 when a picture or the list could not be written, 0 otherwise.
int main(int argc, char** argv)
{
    // Qt needs the application object for fonts, and the logo draws text.
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: generate-art <output folder>\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    QStringList files;
    bool ok = true;

    for (const Picture& picture : pictures()) {
        // The call to save stands left of && on purpose: with ok first, one failure would skip the
        // remaining pictures. This way each one is tried, each failure is printed, and ok still
        // remembers it.
        ok = save(render(picture.size, picture.draw), out.filePath(picture.path), "PNG") && ok;
        files << picture.path;
    }
    // The window icon, and the launcher's icon beside the resources.
    const QString icon = QStringLiteral("icon/liveZelTool.ico");
    ok = save(render({64, 64}, drawAppIcon), out.filePath(icon), "ICO") && ok;
    files << icon;
    // Written but not added to files, so it stays a loose file and is not compiled into the
    // program.
    ok = save(render({256, 256}, drawAppIcon), out.filePath(QStringLiteral("quorvel-live.png")), "PNG") && ok;

    QFile qrc(out.filePath(QStringLiteral("quorvel_art.qrc")));
    if (!qrc.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::fprintf(stderr, "generate-art: cannot write %s\n", qPrintable(qrc.fileName()));
        return 1;
    }
    QTextStream stream(&qrc);
    // Many names are Chinese; in the system's own encoding they could be garbled and rcc would not
    // find the files.
    stream.setCodec("UTF-8");
    // rcc resolves the entries relative to the list, which lies in the output folder beside the
    // pictures. A row's path is added to this prefix to form the resource name. Names go in
    // unescaped, so they must not contain characters special to XML, such as & or <.
    stream << "<!DOCTYPE RCC><RCC version=\"1.0\">\n<qresource prefix=\"/CastrelForZel/Resources\">\n";
    for (const QString& file : files)
        stream << "    <file>" << file << "</file>\n";
    stream << "</qresource>\n</RCC>\n";
    return ok ? 0 : 1;
}
