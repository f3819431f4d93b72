// The "Edit Item" form and its checks: a name is required and must not
// repeat a sibling's once its "&" are ignored; a user item's expression must
// pass the editor's check; no text may hold a character that the change log
// uses to split its records.
#include "EditItemDialog.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpacerItem>

// Shows an item's name, command and expression for editing and hands the result to the stored
// callback. setUp fills the fields and asks the editor whether the target is a user item; accept
// asks again, and the answer decides which texts are checked and what is sent: all three packed by
// makeNewItemText, or the bare name. A failed check shows a message and leaves the dialog open.
// accept and reject both end in finish, after which the object only waits to be deleted.
EditItemDialog::EditItemDialog(QWidget* parent, const char* name) : QDialog(parent) {
    setObjectName(name ? QString::fromLatin1(name) : QStringLiteral("EditItemDialog"));
    setModal(true);
    auto* grid = new QGridLayout(this);
    grid->setObjectName(QStringLiteral("EditItemDialogLayout"));
    grid->setContentsMargins(11, 11, 11, 11);
    grid->setSpacing(6);

    // The pointer members come in by reference, so a call creates the two widgets and stores them
    // in the class as well.
    auto row = [&](QLabel*& label, const char* labelName, QLineEdit*& edit, const char* editName, int r) {
        label = new QLabel(this);
        label->setObjectName(QString::fromLatin1(labelName));
        edit = new QLineEdit(this);
        edit->setObjectName(QString::fromLatin1(editName));
        grid->addWidget(label, r, 0);
        grid->addWidget(edit, r, 1);
    };
    row(nameLabel, "nameLabel", nameLineEdit, "nameLineEdit", 0);
    row(commandLabel, "commandLabel", commandLineEdit, "commandLineEdit", 1);
    row(whenEnableLabel, "whenEnableLabel", whenEnableLineEdit, "whenEnableLineEdit", 2);
    grid->addItem(new QSpacerItem(20, 70, QSizePolicy::Minimum, QSizePolicy::Expanding), 3, 1);

    auto* buttons = new QHBoxLayout;
    buttons->setObjectName(QStringLiteral("layout5"));
    buttons->setSpacing(6);
    buttons->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    okButton = new QPushButton(this);
    okButton->setObjectName(QStringLiteral("okButton"));
    buttons->addWidget(okButton);
    cancelButton = new QPushButton(this);
    cancelButton->setObjectName(QStringLiteral("cancelButton"));
    buttons->addWidget(cancelButton);
    grid->addLayout(buttons, 4, 1);

    // Comes after all widgets are made, as it writes to them, and before the resize, whose minimum
    // size depends on the texts.
    languageChange();
    resize(QSize(490, 136).expandedTo(minimumSizeHint()));

    connect(okButton, &QPushButton::clicked, this, &EditItemDialog::accept);
    connect(cancelButton, &QPushButton::clicked, this, &EditItemDialog::reject);
}

void EditItemDialog::languageChange() {
    setWindowTitle(tr("Edit Item"));
    nameLabel->setText(tr("Name:"));
    commandLabel->setText(tr("Command:"));
    whenEnableLabel->setText(tr("When to Enable:"));
    okButton->setText(tr("&Ok"));
    // Has to follow setText, which resets the shortcut from the "&" in the text.
    okButton->setShortcut(QKeySequence(tr("Alt+O")));
    cancelButton->setText(tr("&Cancel"));
    cancelButton->setShortcut(QKeySequence(tr("Alt+C")));
}

void EditItemDialog::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange)
        languageChange();
    QDialog::changeEvent(event);
}

// m_name keeps the name as it was on opening; accept compares the typed name with it to see
// whether this is a real rename. The target and editor are not owned and must outlive the open
// dialog.
void EditItemDialog::setUp(DirectoryListing* target, const QString& name, const QString& command,
                           const QString& whenEnable, ItemDialogHost* editor, EditorCallback callback, int index) {
    m_target = target;
    m_name = name;
    m_command = command;
    m_whenEnable = whenEnable;
    m_editor = editor;
    m_callback = std::move(callback);
    m_index = index;
    nameLineEdit->setText(name);
    commandLineEdit->setText(command);
    whenEnableLineEdit->setText(whenEnable);
    // Without an editor the target counts as no user item, so only the name can be edited.
    const bool userItem = m_editor && m_editor->isUserItem(m_target);
    commandLineEdit->setEnabled(userItem);
    whenEnableLineEdit->setEnabled(userItem);
    show();
}

void EditItemDialog::accept() {
    if (m_finished)
        return;
    const QString name = nameLineEdit->text();
    QString command = commandLineEdit->text();
    const QString whenEnable = whenEnableLineEdit->text();
    const bool userItem = m_editor && m_editor->isUserItem(m_target);
    if (name.isEmpty()) {
        messages().information(this, tr("Edit Item"), tr("Name required."));
        return;
    }
    // The change log joins its fields with ";", and "$" marks the index form
    // of an added item, which a user item's texts become when it is restored.
    const QStringList carried = userItem ? QStringList{name, command, whenEnable} : QStringList{name};
    // For other items the command and expression are never sent, so a ";" in them does not block a
    // rename.
    for (const QString& text : carried) {
        if (text.contains(QLatin1Char(';')) || text.contains(QLatin1Char('$'))) {
            messages().information(this, tr("Edit Item"),
                                   tr("A name, command or When to Enable expression cannot contain ';' or '$'."));
            return;
        }
    }
    // A sub-menu's name also becomes a step of "|"-joined paths.
    if (m_editor && m_editor->isSubMenu(m_target) && name.contains(QLatin1Char('|'))) {
        messages().information(this, tr("Edit Item"), tr("A menu name cannot contain ';' or '|'."));
        return;
    }
    // An empty command is sent as one space, so the middle field of the packed text is never
    // empty.
    if (command.isEmpty())
        command = QStringLiteral(" ");
    const QString stripped = stripAmpersands(name);
    // The sibling list includes the target itself, so an unchanged name would clash with its own
    // entry. Moving only the "&", as from "&Open" to "O&pen", also counts as unchanged and skips
    // the search.
    if (stripped != stripAmpersands(m_name)) {
        const QStringList siblings = m_editor ? m_editor->siblingNames(m_target) : QStringList();
        for (const QString& sibling : siblings) {
            if (stripAmpersands(sibling) == stripped) {
                messages().information(this, tr("Edit Item"),
                                       tr("Cannot change this name as an item with the name ") + name +
                                           tr(" already exists in this sub menu set."));
                return;
            }
        }
    }
    if (userItem) {
        // userItem can be true only when m_editor is set, so no null test is needed here. A blank
        // expression goes to the check as it is; this dialog fills in no default.
        const QString problem = m_editor->checkWhenEnable(whenEnable);
        if (!problem.isEmpty()) {
            messages().warning(this, tr("Add Menu Syntax Error"), problem);
            return;
        }
        if (m_callback)
            m_callback(m_target, makeNewItemText(name, command, whenEnable), m_index);
    } else if (m_callback) {
        // A bare name, without the new-item marker, is what the callback gets for an item that is
        // not the user's.
        m_callback(m_target, name, m_index);
    }
    // Runs after the callback because it clears the target and the callback that the call needs.
    finish(QDialog::Accepted);
}

void EditItemDialog::reject() {
    if (!m_finished)
        finish(QDialog::Rejected);
}

// Called from the dialog's own slots: deletion waits for the event loop.
void EditItemDialog::finish(int result) {
    // Set before done emits its signals, so a repeated accept or reject from a connected slot does
    // nothing.
    m_finished = true;
    m_editor = nullptr;
    m_callback = nullptr;
    m_target = nullptr;
    QDialog::done(result);
    deleteLater();
}
