// The "Rebind Key" form and its key capture. The modifiers are tracked from
// their own press and release events, and the dialog takes every key itself
// (Tab, Escape and Return included), so that it never closes or moves the
// focus by the dialog defaults.
#include "RebindDialog.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>

namespace {

struct NamedKey {
    Qt::Key key;
    const char* name;
};

// Keys that can be bound, besides F1 to F12, digits, letters and Space.
// The five punctuation keys carry the same names from either keyboard.
constexpr NamedKey kNamedKeys[] = {
    {Qt::Key_Escape, "ESC"},   {Qt::Key_Tab, "TAB"},       {Qt::Key_Backspace, "BACK"},
    {Qt::Key_Insert, "INS"},   {Qt::Key_Delete, "DEL"},    {Qt::Key_Home, "HOME"},
    {Qt::Key_End, "END"},      {Qt::Key_Left, "LEFT"},     {Qt::Key_Up, "UP"},
    {Qt::Key_Right, "RIGHT"},  {Qt::Key_Down, "DOWN"},     {Qt::Key_PageUp, "PGUP"},
    {Qt::Key_PageDown, "PGDN"}, {Qt::Key_Asterisk, "NUM*"}, {Qt::Key_Plus, "NUM+"},
    {Qt::Key_Minus, "NUM-"},   {Qt::Key_Period, "NUM."},   {Qt::Key_Slash, "NUM/"},
};

}  // namespace

RebindDialog::RebindDialog(QWidget* parent, const char* name) : QDialog(parent) {
    setObjectName(name ? QString::fromLatin1(name) : QStringLiteral("RebindDialog"));
    setModal(true);
    auto* grid = new QGridLayout(this);
    grid->setObjectName(QStringLiteral("RebindDialogLayout"));
    grid->setContentsMargins(11, 11, 11, 11);
    grid->setSpacing(6);

    rebindLabel = new QLabel(this);
    rebindLabel->setObjectName(QStringLiteral("rebindLabel"));
    grid->addWidget(rebindLabel, 0, 0);

    auto* buttons = new QHBoxLayout;
    buttons->setObjectName(QStringLiteral("layout4"));
    buttons->setSpacing(6);
    buttons->addItem(new QSpacerItem(110, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    rebindRemoveButton = new QPushButton(this);
    rebindRemoveButton->setObjectName(QStringLiteral("rebindRemoveButton"));
    rebindRemoveButton->setFocusPolicy(Qt::ClickFocus);
    buttons->addWidget(rebindRemoveButton);
    rebindCancelButton = new QPushButton(this);
    rebindCancelButton->setObjectName(QStringLiteral("rebindCancelButton"));
    rebindCancelButton->setFocusPolicy(Qt::ClickFocus);
    rebindCancelButton->setAutoDefault(true);
    buttons->addWidget(rebindCancelButton);
    grid->addLayout(buttons, 1, 0);

    languageChange();
    resize(QSize(324, 95).expandedTo(minimumSizeHint()));

    connect(rebindCancelButton, &QPushButton::clicked, this, &RebindDialog::reject);
    connect(rebindRemoveButton, &QPushButton::clicked, this, &RebindDialog::remove);
}

void RebindDialog::languageChange() {
    setWindowTitle(tr("Rebind Key"));
    rebindRemoveButton->setText(tr("Remove"));
    rebindRemoveButton->setToolTip(tr("Remove button"));
    rebindRemoveButton->setWhatsThis(tr("Removes the binding for this key."));
    rebindCancelButton->setText(tr("Cancel"));
}

void RebindDialog::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange)
        languageChange();
    QDialog::changeEvent(event);
}

void RebindDialog::setLabelText(const QString& text) {
    m_labelText = text;
    rebindLabel->setText(text);
}

void RebindDialog::setUp(DirectoryListing* target, AcceleratorCallback updateAccelerator,
                         const QString& labelText) {
    m_target = target;
    m_updateAccelerator = std::move(updateAccelerator);
    setLabelText(labelText);
    m_shift = m_control = m_alt = 0;
    show();
}

QString RebindDialog::keyName(int key, bool shift) {
    for (const NamedKey& named : kNamedKeys)
        if (key == named.key)
            return QString::fromLatin1(named.name);
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12)
        return QStringLiteral("F") + QString::number(key - Qt::Key_F1 + 1);
    if ((key >= Qt::Key_0 && key <= Qt::Key_9) || (key >= Qt::Key_A && key <= Qt::Key_Z))
        return QString(QChar(key));
    if (key == Qt::Key_Space && shift)
        return QStringLiteral("_SPACE");
    return QString();
}

// Tab would otherwise move the focus before the key handler sees it, and a
// shortcut of the application would take its keys.
bool RebindDialog::event(QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride) {
        event->accept();
        return true;
    }
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            keyPressEvent(key);
            return true;
        }
    }
    return QDialog::event(event);
}

void RebindDialog::keyPressEvent(QKeyEvent* event) {
    event->accept();
    if (m_finished)
        return;
    switch (event->key()) {
    case Qt::Key_Shift: m_shift = 1; return;
    case Qt::Key_Control: m_control = 1; return;
    case Qt::Key_Alt: m_alt = 1; return;
    default: break;
    }
    const QString name = keyName(event->key(), m_shift);
    if (name.isEmpty())
        return;
    QString code;
    if (m_alt)
        code += QLatin1Char('A');
    if (m_control)
        code += QLatin1Char('C');
    if (m_shift)
        code += QLatin1Char('S');
    bind(code + name);
}

void RebindDialog::keyReleaseEvent(QKeyEvent* event) {
    event->accept();
    switch (event->key()) {
    case Qt::Key_Shift: m_shift = 0; break;
    case Qt::Key_Control: m_control = 0; break;
    case Qt::Key_Alt: m_alt = 0; break;
    default: break;
    }
}

void RebindDialog::remove() {
    if (!m_finished)
        bind(QStringLiteral("na"));
}

void RebindDialog::reject() {
    if (!m_finished)
        finish(QDialog::Rejected);
}

void RebindDialog::bind(const QString& code) {
    if (m_updateAccelerator)
        m_updateAccelerator(code, m_target);
    finish(QDialog::Accepted);
}

// Called from a key handler or a slot, with the rest of the key's events
// still to come: deletion waits for the event loop.
void RebindDialog::finish(int result) {
    m_finished = true;
    m_updateAccelerator = nullptr;
    m_target = nullptr;
    QDialog::done(result);
    deleteLater();
}
