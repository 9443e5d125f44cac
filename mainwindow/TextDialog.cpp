#include "TextDialog.h"

#include "ui_TextDialog.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QStyleOption>

#include <cmath>
#include <cstdlib>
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
    baseFont = font;
    drawingFont = font;
    repaint();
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
    const QFontMetrics baseMetrics(baseFont);
    const int w = baseMetrics.horizontalAdvance(text);
    const int W = width();
    const int H = height();
    int x = (W - w) / 2;
    int y = (H - baseMetrics.height()) / 2 + baseMetrics.ascent();
    drawingFont = baseFont;
    if (x < 0 && W > 0) {
        // Too wide: shrink the font so the text fits the preview's width.
        const float ratio = float(w) / float(W);
        drawingFont.setPointSize(std::max(1, int(float(baseFont.pointSize()) / ratio)));
        const QFontMetrics metrics(drawingFont);
        x = std::abs((W - metrics.horizontalAdvance(text)) / 2);
        y = std::abs(H - metrics.height()) / 2 + metrics.ascent();
    }

    QPainterPath path;
    path.addText(x, y, drawingFont, text);

    painter.save();
    painter.setFont(drawingFont);
    if (dropShadow) {
        const int p = drawingFont.pointSize();
        painter.setOpacity(0.6);
        painter.drawText(rect().adjusted(0, int(p * 0.25), int(p * 0.3125), 0), Qt::AlignCenter, text);
        painter.setOpacity(1.0);
    }
    painter.strokePath(path, outline ? QPen(Qt::black, 8) : QPen(Qt::white, 1));
    painter.setRenderHint(QPainter::Antialiasing);
    painter.drawPath(path);
    QLinearGradient gradient(0, y / 2, 0, y);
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
    ui->setupUi(this);
    RefreshProperties();
    updateSignal.Connect(obs_source_get_signal_handler(source_), "update_properties", updatePropertiesCallback, this);
}

TextDialog::~TextDialog()
{
    updateSignal.Disconnect();
    delete ui;
}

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
        edit->setText(colorFromInt(obs_data_get_int(settings_, name)).name(QColor::HexArgb));
        connect(button, &QPushButton::clicked, bind(property, edit), &WidgetInfo::ControlChanged);
        return;
    }
    case OBS_PROPERTY_FONT: {
        OBSDataAutoRelease font = obs_data_get_obj(settings_, name);
        QString style = QString::fromUtf8(obs_data_get_string(font, "fontStyle"));
        if (style.isEmpty())
            style = QStringLiteral("Normal");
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
    OBSDataAutoRelease font = obs_data_get_obj(settings_, "font");
    ui->textPreview->setPreviewFont(loadFontFromData(font));
}

void TextDialog::on_textConfirmButton_clicked()
{
    if (acceptUnlessEmpty(ui->textLineEdit, QStringLiteral("请添加文字")))
        done(1);
}

void TextDialog::on_textCancelButton_clicked()
{
    cancelEdits();
}
