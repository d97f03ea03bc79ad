/*
 * Shows a caption in a plain-text Qt label and, while auto-sizing is on, fits the control to the
 * widget's size hint. Changes of caption, font, appearance and auto-size all lead to AdjustSize;
 * while the label loads they skip it, and Loaded catches up once.
 */
#include "ApplicationPrivate.h"
#include "ControlPrivate.h"

#include <platform/QtDispatch.h>
#include <platform/QtForms.h>

#include <platform/Label.h>
#include <platform/TypInfo.h>

#include <QEvent>
#include <QLabel>

namespace {

class TLabelWidget : public QLabel {
public:
    TLabelWidget(TLabel* Label, void (*Adjust)(TLabel*))
        : FLabel(Label)
        , FAdjust(Adjust)
    {
        setTextFormat(Qt::PlainText);
        setAlignment(Qt::AlignLeft | Qt::AlignTop);
    }

    // changeEvent tests FLabel before calling back, so clearing it keeps late font events away
    // from a label that is being destroyed.
    void Detach() noexcept { FLabel = nullptr; }

protected:
    void changeEvent(QEvent* Event) override
    {
        QLabel::changeEvent(Event);
        // The form's font reaches the label after the label was sized.
        if (Event->type() == QEvent::FontChange && FLabel && !FLabel->Loading()) {
            TLabel* Label = FLabel;
            Dispatch(Label, [&] { FAdjust(Label); });
        }
    }

private:
    TLabel* FLabel;
    void (*FAdjust)(TLabel*);
};

} // namespace

TLabel::TLabel(TComponent* Owner)
    : TControl(Owner)
{
    RequireQApplication();
    // The lambda captures nothing, so it converts to the plain function pointer the widget stores.
    TControlPrivate::Of(this).Widget = new TLabelWidget(this, [](TLabel* L) { L->AdjustSize(); });
    TControlPrivate::Of(this).Widget->hide();
}

TLabel::~TLabel()
{
    // The held pointer is null if Qt has already deleted the widget, and then there is nothing to
    // detach.
    if (auto* Widget = static_cast<TLabelWidget*>(TControlPrivate::Of(this).Widget.data()))
        Widget->Detach();
}

const TClassInfo& TLabel::ClassInfo()
{
    static const TClassInfo Info = TClassInfo::Of<TLabel, TControl>("TLabel")
        .Property("Caption", &TLabel::Caption, &TLabel::SetCaption)
        .Property("AutoSize", &TLabel::AutoSize, &TLabel::SetAutoSize);
    return Info;
}

const TClassInfo& TLabel::ClassType() const
{
    return ClassInfo();
}

void TLabel::SetCaption(const AnsiString& Value)
{
    if (Value == FCaption)
        return;
    FCaption = Value;
    if (auto* Widget = static_cast<QLabel*>(TControlPrivate::Of(this).Widget.data()))
        Widget->setText(ToQString(FCaption));
    if (!Loading())
        AdjustSize();
}

void TLabel::SetAutoSize(bool Value)
{
    if (Value == FAutoSize)
        return;
    FAutoSize = Value;
    if (!Loading())
        AdjustSize();
}

void TLabel::Loaded()
{
    TControl::Loaded();
    AdjustSize();
}

void TLabel::ApplyAppearance()
{
    TControl::ApplyAppearance();
    if (!Loading())
        AdjustSize();
}

void TLabel::AdjustSize()
{
    QWidget* Widget = TControlPrivate::Of(this).Widget;
    if (!FAutoSize || !Widget)
        return;
    const QSize Hint = Widget->sizeHint();
    // Left and top are passed back unchanged, so the label grows or shrinks at its right and
    // bottom edges.
    SetBounds(Left(), Top(), Hint.width(), Hint.height());
}
