#pragma once

#include "OBSDialog.h"

#include <QFont>
#include <QPainterPath>
#include <QWidget>

namespace Ui {
class TextDialog;
}

// Draws the text dialog's text as the text source will: the chosen font,
// a vertical gradient of the two colours, the outline and the drop shadow.
class TextPreviewWidget : public QWidget {
    Q_OBJECT

public:
    explicit TextPreviewWidget(QWidget* parent = nullptr);
    ~TextPreviewWidget() override;

    void setText(const QString& text);
    void setColor1(const QString& name);
    void setColor2(const QString& name);
    void setOutline(bool outline);
    void setDropShadow(bool dropShadow);
    void setPreviewFont(const QFont& font);

    // The point size the text is drawn with after shrinking to fit.
    int drawingPointSize() const { return drawingFont.pointSize(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPainterPath fittedPath();
    QRectF inkBounds(const QPainterPath& path) const;

    QFont drawingFont;
    QString text;
    QString color1;
    QString color2;
    bool outline = false;
    bool dropShadow = false;
    QFont baseFont;
};

// The text dialog: text, font, two colours, outline and drop shadow of a
// text source, each applied to the source as it changes.
class TextDialog : public OBSDialog {
    Q_OBJECT

public:
    TextDialog(QWidget* parent, OBSSource source, const char* typeId, SourceUpdateCallback callback, bool editing);
    ~TextDialog() override;

    void BuildPropertyRow(obs_property_t* property) override;

private slots:
    void on_textConfirmButton_clicked();
    void on_textCancelButton_clicked();
    void on_fontLineEdit_textChanged(const QString& text);
    void on_color1LineEdit_textChanged(const QString& text);
    void on_color2LineEdit_textChanged(const QString& text);
    void on_textLineEdit_textChanged(const QString& text);
    void on_outlineCheckBox_stateChanged(int state);
    void on_dropShadowCheckBox_stateChanged(int state);

private:
    Ui::TextDialog* ui;
    OBSSignal updateSignal;
};
