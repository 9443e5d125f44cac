/*
 * Edits a text source through a form with a live preview. BuildPropertyRow fills the controls from
 * settings_ and binds them to their properties, while the form's text and state signals feed the
 * preview, so filling and editing reach it by the same path. Each preview setter repaints at once,
 * and each paint works out anew how small the font must be for the text to fit.
 */
#include "TextDialog.h"

#include "ui_TextDialog.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QStyleOption>

#include <algorithm>
#include <cstring>

// ---- preview --------------------------------------------------------------------

TextPreviewWidget::TextPreviewWidget(QWidget* parent) : QWidget(parent) {}

TextPreviewWidget::~TextPreviewWidget() = default;

void TextPreviewWidget::setText(const QString& value)
{
    text = value;
    repaint();
}

void TextPreviewWidget::setColor1(const QString& name)
{
    color1 = name;
    repaint();
}

void TextPreviewWidget::setColor2(const QString& name)
{
    color2 = name;
    repaint();
}

void TextPreviewWidget::setOutline(bool value)
{
    outline = value;
    repaint();
}

void TextPreviewWidget::setDropShadow(bool value)
{
    dropShadow = value;
    repaint();
}

void TextPreviewWidget::setPreviewFont(const QFont& font)
{
    // baseFont keeps the size asked for; drawingFont is the copy that fittedPath shrinks.
    baseFont = font;
    drawingFont = font;
    repaint();
}

namespace {

// Room the outline's 8-pixel stroke (or the plain 1-pixel one) takes around
// the glyphs.
qreal strokeMargin(bool outline)
{
    // A stroke is centred on the glyph's edge, so half its width lies outside: 4 of 8 pixels, or
    // 0.5 of 1.
    return outline ? 4.0 : 0.5;
}

// How far the drop shadow lies right of and below the text, for a point size.
QPointF shadowOffset(int pointSize)
{
    // Both parts are cut to whole pixels, first by int and then by the integer division: size 20
    // gives 6 / 2 = 3 across and 5 / 2 = 2 down.
    return QPointF(int(pointSize * 0.3125) / 2, int(pointSize * 0.25) / 2);
}

} // namespace

// The path must have been built with the present drawingFont, because the shadow's distance comes
// from its size. The shadow is filled without a stroke, so it is added without the margin.
QRectF TextPreviewWidget::inkBounds(const QPainterPath& path) const
{
    const qreal margin = strokeMargin(outline);
    QRectF ink = path.boundingRect().adjusted(-margin, -margin, margin, margin);
    if (dropShadow)
        ink |= path.boundingRect().translated(shadowOffset(drawingFont.pointSize()));
    return ink;
}

// The base font, made smaller until the text with its outline and shadow
// fits the preview whole: large text is shown scaled down, never cut.
QPainterPath TextPreviewWidget::fittedPath()
{
    // Starting from the base font on each paint lets the text grow again once it is shorter or the
    // widget larger.
    drawingFont = baseFont;
    QPainterPath path;
    path.addText(0, 0, drawingFont, text);
    // Leaves one pixel free on each side.
    const QSizeF room(width() - 2, height() - 2);
    while (drawingFont.pointSize() > 1) {
        const QRectF ink = inkBounds(path);
        if (ink.width() <= room.width() && ink.height() <= room.height())
            break;
        const qreal ratio = std::min(room.width() / ink.width(), room.height() / ink.height());
        const int size = drawingFont.pointSize();
        // Size 40 with ink 300 wide in a room of 200 gives int(40 * 0.667) = 26. The stroke
        // doesn't shrink with the font, so another round may be needed. Each round takes off at
        // least one point and 1 is the floor, so the loop ends.
        drawingFont.setPointSize(std::max(1, std::min(size - 1, int(size * ratio))));
        // addText appends, so the larger glyphs have to be dropped first.
        path = QPainterPath();
        path.addText(0, 0, drawingFont, text);
    }
    return path;
}

void TextPreviewWidget::paintEvent(QPaintEvent*)
{
    // The backdrop the form gives the preview: the default white text is
    // drawn on it, not on the dialog's white panel.
    QPainter painter(this);
    QStyleOption option;
    option.initFrom(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);

    if (text.isEmpty())
        return;
    QPainterPath path = fittedPath();
    // Centred by what is drawn, outline and shadow included.
    const QRectF ink = inkBounds(path);
    // The path starts at a baseline of 0, so its ink can begin left of or above 0. With width 200
    // and ink 100 wide from -4, x becomes 50 + 4 = 54 and the ink covers 50 to 150.
    const QPointF origin((width() - ink.width()) / 2 - ink.left(), (height() - ink.height()) / 2 - ink.top());
    path.translate(origin);
    const int y = int(origin.y());

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The shadow comes first, so that the text lies on top of it.
    if (dropShadow) {
        painter.setOpacity(0.6);
        painter.fillPath(path.translated(shadowOffset(drawingFont.pointSize())), Qt::black);
        painter.setOpacity(1.0);
    }
    // Half of the stroke falls inside the glyphs; the gradient fill further down covers that half,
    // so the order matters.
    painter.strokePath(path, outline ? QPen(Qt::black, 8) : QPen(Qt::white, 1));
    painter.drawPath(path);
    // y is the text's baseline. The first colour holds down to half that height and blends into
    // the second at the baseline; parts below it keep the second.
    QLinearGradient gradient(0, y / 2, 0, y);
    // One colour alone is not used: both ends are black until both are set.
    const bool bothColors = !color1.isEmpty() && !color2.isEmpty();
    gradient.setColorAt(0, bothColors ? QColor(color1) : QColor(Qt::black));
    gradient.setColorAt(1, bothColors ? QColor(color2) : QColor(Qt::black));
    painter.fillPath(path, gradient);
    painter.restore();
}

// ---- dialog ---------------------------------------------------------------------

TextDialog::TextDialog(QWidget* parent, OBSSource source, const char* typeId, SourceUpdateCallback callback,
                       bool editing)
    : OBSDialog(parent, source, typeId, callback, editing), ui(new Ui::TextDialog)
{
    makeFramelessModal();
    // The form has to exist before the properties are read, since BuildPropertyRow works on its
    // controls.
    ui->setupUi(this);
    RefreshProperties();
    updateSignal.Connect(obs_source_get_signal_handler(source_), "update_properties", updatePropertiesCallback, this);
}

TextDialog::~TextDialog()
{
    // The connection carries this as its data, so it is cut before the form goes; a signal in
    // between would reach deleted controls.
    updateSignal.Disconnect();
    delete ui;
}

// Each control gets its value before its signal is bound to ControlChanged, so the first filling
// is not taken for an edit. The slots that feed the preview are already connected by setupUi and
// do see it. Properties without a control in the form are passed over.
void TextDialog::BuildPropertyRow(obs_property_t* property)
{
    const char* name = obs_property_name(property);
    switch (obs_property_get_type(property)) {
    case OBS_PROPERTY_BOOL: {
        QCheckBox* box = std::strcmp(name, "outline") == 0       ? ui->outlineCheckBox
                         : std::strcmp(name, "drop_shadow") == 0 ? ui->dropShadowCheckBox
                                                                 : nullptr;
        if (!box)
            return;
        box->setChecked(obs_data_get_bool(settings_, name));
        connect(box, &QCheckBox::stateChanged, bind(property, box), &WidgetInfo::ControlChanged);
        return;
    }
    case OBS_PROPERTY_TEXT:
        ui->textLineEdit->setText(QString::fromUtf8(obs_data_get_string(settings_, name)));
        connect(ui->textLineEdit, &QLineEdit::textChanged, bind(property, ui->textLineEdit), &WidgetInfo::ControlChanged);
        return;
    case OBS_PROPERTY_COLOR: {
        const bool first = std::strcmp(name, "color1") == 0;
        if (!first && std::strcmp(name, "color2") != 0)
            return;
        QLineEdit* edit = first ? ui->color1LineEdit : ui->color2LineEdit;
        QPushButton* button = first ? ui->color1PushButton : ui->color2PushButton;
        // The #aarrggbb text keeps the alpha value, and the preview builds its QColor from the
        // same text.
        edit->setText(colorFromInt(obs_data_get_int(settings_, name)).name(QColor::HexArgb));
        // The button's click reports the change, but the line edit is the control handed to bind,
        // as it holds the colour text.
        connect(button, &QPushButton::clicked, bind(property, edit), &WidgetInfo::ControlChanged);
        return;
    }
    case OBS_PROPERTY_FONT: {
        OBSDataAutoRelease font = obs_data_get_obj(settings_, name);
        QString style = QString::fromUtf8(obs_data_get_string(font, "fontStyle"));
        if (style.isEmpty())
            style = QStringLiteral("Normal");
        // The line edit shows only a summary; the font itself stays in settings_.
        ui->fontLineEdit->setText(fontSummary(QString::fromUtf8(obs_data_get_string(font, "face")), style,
                                              int(obs_data_get_int(font, "size"))));
        connect(ui->fontPushButton, &QPushButton::clicked, bind(property, ui->fontLineEdit),
                &WidgetInfo::ControlChanged);
        return;
    }
    default:
        return;
    }
}

void TextDialog::on_textLineEdit_textChanged(const QString& text)
{
    ui->textPreview->setText(text);
}

void TextDialog::on_color1LineEdit_textChanged(const QString& text)
{
    // An empty text leaves the preview with its last colour.
    if (!text.isEmpty())
        ui->textPreview->setColor1(text);
}

void TextDialog::on_color2LineEdit_textChanged(const QString& text)
{
    if (!text.isEmpty())
        ui->textPreview->setColor2(text);
}

void TextDialog::on_outlineCheckBox_stateChanged(int state)
{
    ui->textPreview->setOutline(state == Qt::Checked);
}

void TextDialog::on_dropShadowCheckBox_stateChanged(int state)
{
    ui->textPreview->setDropShadow(state == Qt::Checked);
}

void TextDialog::on_fontLineEdit_textChanged(const QString& text)
{
    if (text.isEmpty())
        return;
    // The text only tells that the font changed. The font is read from settings_, which must hold
    // the new one before the summary is set.
    OBSDataAutoRelease font = obs_data_get_obj(settings_, "font");
    ui->textPreview->setPreviewFont(loadFontFromData(font));
}

void TextDialog::on_textConfirmButton_clicked()
{
    // The result 1 equals QDialog::Accepted.
    if (acceptUnlessEmpty(ui->textLineEdit, QStringLiteral("请添加文字")))
        done(1);
}

void TextDialog::on_textCancelButton_clicked()
{
    cancelEdits();
}
