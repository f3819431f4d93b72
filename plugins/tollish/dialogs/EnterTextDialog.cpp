// The "Menu Name" form. The name reaches the editor as typed (it ignores an
// empty one); only the characters that split change-log records or menu
// paths are refused.
#include "EnterTextDialog.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpacerItem>

// Asks for one line of text and passes it to the stored callback. setUp stores the target,
// callback and index, sets the label and shows the form; accept refuses a text with a separator
// character and otherwise sends it on, and reject closes without a call. Both finish through the
// same method, which clears the callback and target and defers deletion, so each dialog answers
// once.
EnterTextDialog::EnterTextDialog(QWidget* parent, const char* name) : QDialog(parent) {
    setObjectName(name ? QString::fromLatin1(name) : QStringLiteral("EnterTextDialog"));
    setModal(true);
    auto* grid = new QGridLayout(this);
    grid->setObjectName(QStringLiteral("EnterTextDialogLayout"));
    grid->setContentsMargins(11, 11, 11, 11);
    grid->setSpacing(6);

    // This spacer and its twin in row 3 both expand, which keeps the label and the edit centred as
    // the dialog grows.
    grid->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 0, 0);
    enterTextLabel = new QLabel(this);
    enterTextLabel->setObjectName(QStringLiteral("enterTextLabel"));
    grid->addWidget(enterTextLabel, 1, 0);
    enterTextLineEdit = new QLineEdit(this);
    enterTextLineEdit->setObjectName(QStringLiteral("enterTextLineEdit"));
    grid->addWidget(enterTextLineEdit, 2, 0);
    grid->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 3, 0);

    auto* buttons = new QHBoxLayout;
    buttons->setObjectName(QStringLiteral("layout9"));
    buttons->setSpacing(6);
    buttons->addItem(new QSpacerItem(151, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    enterTextOkButton = new QPushButton(this);
    enterTextOkButton->setObjectName(QStringLiteral("enterTextOkButton"));
    buttons->addWidget(enterTextOkButton);
    enterTextCancelButton = new QPushButton(this);
    enterTextCancelButton->setObjectName(QStringLiteral("enterTextCancelButton"));
    buttons->addWidget(enterTextCancelButton);
    grid->addLayout(buttons, 4, 0);

    languageChange();
    resize(QSize(267, 118).expandedTo(minimumSizeHint()));

    connect(enterTextOkButton, &QPushButton::clicked, this, &EnterTextDialog::accept);
    connect(enterTextCancelButton, &QPushButton::clicked, this, &EnterTextDialog::reject);
}

// The label above the edit is not set here: its text comes from the caller through setLabelText,
// so a language change leaves it as it was.
void EnterTextDialog::languageChange() {
    setWindowTitle(tr("Menu Name"));
    enterTextOkButton->setText(tr("&Ok"));
    enterTextOkButton->setShortcut(QKeySequence(tr("Alt+O")));
    enterTextCancelButton->setText(tr("&Cancel"));
    enterTextCancelButton->setShortcut(QKeySequence(tr("Alt+C")));
}

void EnterTextDialog::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange)
        languageChange();
    QDialog::changeEvent(event);
}

void EnterTextDialog::setLabelText(const QString& text) {
    m_labelText = text;
    enterTextLabel->setText(text);
}

// The target is borrowed, not owned, and has to stay valid while the dialog is open, since show
// does not wait for an answer.
void EnterTextDialog::setUp(DirectoryListing* target, const QString& labelText, EditorCallback callback,
                            int index) {
    m_target = target;
    m_callback = std::move(callback);
    m_index = index;
    setLabelText(labelText);
    enterTextLineEdit->clear();
    show();
}

// An empty text is not refused here; it goes to the callback like any other, and the dialog
// closes.
void EnterTextDialog::accept() {
    if (m_finished)
        return;
    const QString text = enterTextLineEdit->text();
    // ";" splits the change log's records and "|" its menu paths; a name
    // holding either would replay wrongly.
    if (text.contains(QLatin1Char(';')) || text.contains(QLatin1Char('|'))) {
        messages().information(this, tr("Menu Name"), tr("A menu name cannot contain ';' or '|'."));
        // The typed text stays in the edit, so the user can correct it and press Ok again.
        return;
    }
    if (m_callback)
        m_callback(m_target, text, m_index);
    // The callback has to come first, as finish clears it together with the target.
    finish(QDialog::Accepted);
}

// Also reached through Escape and the window's close button. The flag keeps a dialog that has
// already finished from doing so again.
void EnterTextDialog::reject() {
    if (!m_finished)
        finish(QDialog::Rejected);
}

// Called from the dialog's own slots: deletion waits for the event loop.
void EnterTextDialog::finish(int result) {
    // Goes up before done, so slots connected to the dialog's signals cannot start a second round.
    m_finished = true;
    m_callback = nullptr;
    m_target = nullptr;
    QDialog::done(result);
    deleteLater();
}
