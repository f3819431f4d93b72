// The "Add Menu Item" form and its checks: a new item's name must not repeat
// a sibling's (compared without "&"), its expression must pass the editor's
// check (an empty one becomes "!LiveMode"), and no field may hold a character
// that the change log uses to split its records.
#include "AddItemDialog.h"

#include <QButtonGroup>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace {

// Builds the add form in code and turns the user's choice into one call of the stored callback.
// The constructor makes and connects the widgets, then setUp stores the target, editor, callback
// and index that accept reads later. In "Add Existing" mode accept passes on the text of the
// current row; in "Add New" mode it checks the three texts and packs them with makeNewItemText,
// and a failed check returns with the dialog still open. Both accept and reject end in finish,
// which drops the borrowed pointers and schedules deletion, so an instance serves once.
QGridLayout* formGrid(QWidget* parent, const char* name) {
    auto* grid = new QGridLayout(parent);
    grid->setObjectName(QString::fromLatin1(name));
    grid->setContentsMargins(11, 11, 11, 11);
    grid->setSpacing(6);
    return grid;
}

QFrame* styledFrame(QWidget* parent, const char* name) {
    auto* frame = new QFrame(parent);
    frame->setObjectName(QString::fromLatin1(name));
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setFrameShadow(QFrame::Plain);
    return frame;
}

// A radio button between two fixed spacers, as the form centres them.
QHBoxLayout* spacedRadio(const char* name, QRadioButton* radio, int trailing) {
    auto* box = new QHBoxLayout;
    box->setObjectName(QString::fromLatin1(name));
    // The widths are size hints, not limits: both spacers have the Expanding policy and share the
    // spare room around the radio button.
    box->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    box->addWidget(radio);
    box->addItem(new QSpacerItem(trailing, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    return box;
}

}  // namespace

// The widgets must all exist before languageChange runs, since it writes to them through the
// member pointers. The frames are left enabled here; setUp is what brings them in line with the
// checked radio button.
AddItemDialog::AddItemDialog(QWidget* parent, const char* name) : QDialog(parent) {
    setObjectName(name ? QString::fromLatin1(name) : QStringLiteral("AddItemDialog"));
    setModal(true);
    auto* top = formGrid(this, "AddItemDialogLayout");

    buttonGroup1 = new QGroupBox(this);
    buttonGroup1->setObjectName(QStringLiteral("buttonGroup1"));
    buttonGroup1->setFlat(true);
    // The selector names this one object, so the rule does not reach widgets inside the box. It
    // depends on the object name set above.
    buttonGroup1->setStyleSheet(QStringLiteral("QGroupBox#buttonGroup1 { border: none; }"));
    auto* column = new QVBoxLayout(buttonGroup1);
    column->setContentsMargins(11, 11, 11, 11);
    column->setSpacing(6);
    auto* inner = new QGridLayout;
    inner->setObjectName(QStringLiteral("buttonGroup1Layout"));
    inner->setAlignment(Qt::AlignTop);
    column->addLayout(inner);

    addItemAddExistingRadioButton = new QRadioButton(buttonGroup1);
    addItemAddExistingRadioButton->setObjectName(QStringLiteral("addItemAddExistingRadioButton"));
    addItemAddExistingRadioButton->setChecked(true);
    addItemAddNewRadioButton = new QRadioButton(buttonGroup1);
    addItemAddNewRadioButton->setObjectName(QStringLiteral("addItemAddNewRadioButton"));
    // A button group is exclusive by default, so checking one radio button unchecks the other, and
    // accept needs to look at only one of them.
    modeButtons = new QButtonGroup(this);
    modeButtons->addButton(addItemAddExistingRadioButton);
    modeButtons->addButton(addItemAddNewRadioButton);
    inner->addLayout(spacedRadio("layout2", addItemAddExistingRadioButton, 70), 0, 0);
    inner->addLayout(spacedRadio("layout3", addItemAddNewRadioButton, 100), 0, 1);

    addItemAddExistingFrame = styledFrame(buttonGroup1, "addItemAddExistingFrame");
    auto* existingGrid = formGrid(addItemAddExistingFrame, "addItemAddExistingFrameLayout");
    addItemListBox = new QListWidget(addItemAddExistingFrame);
    addItemListBox->setObjectName(QStringLiteral("addItemListBox"));
    existingGrid->addWidget(addItemListBox, 0, 0);
    inner->addWidget(addItemAddExistingFrame, 1, 0);

    addItemAddNewFrame = styledFrame(buttonGroup1, "addItemAddNewFrame");
    auto* newGrid = formGrid(addItemAddNewFrame, "addItemAddNewFrameLayout");
    // Takes the member pointers by reference, so each call both creates a label and edit pair and
    // stores it in the class. The edit spans columns 1 and 2, which is why the help text below
    // spans three columns.
    auto field = [&](QLabel*& label, const char* labelName, QLineEdit*& edit, const char* editName, int row) {
        label = new QLabel(addItemAddNewFrame);
        label->setObjectName(QString::fromLatin1(labelName));
        edit = new QLineEdit(addItemAddNewFrame);
        edit->setObjectName(QString::fromLatin1(editName));
        label->setBuddy(edit);
        newGrid->addWidget(label, row, 0);
        newGrid->addWidget(edit, row, 1, 1, 2);
    };
    field(addItemNameLabel, "addItemNameLabel", addItemNameTextEdit, "addItemNameTextEdit", 0);
    field(addItemCommandStringLabel, "addItemCommandStringLabel", addItemCommandStringTextEdit,
          "addItemCommandStringTextEdit", 1);
    field(addItemWhenEnableLabel, "addItemWhenEnableLabel", addItemWhenEnableTextEdit,
          "addItemWhenEnableTextEdit", 2);
    newGrid->addItem(new QSpacerItem(20, 16, QSizePolicy::Minimum, QSizePolicy::Fixed), 3, 0);
    textLabel1 = new QLabel(addItemAddNewFrame);
    textLabel1->setObjectName(QStringLiteral("textLabel1"));
    newGrid->addWidget(textLabel1, 4, 0, 1, 3);
    // The only stretching row of this grid: it takes up spare height, so the fields and the help
    // text stay together at the top.
    newGrid->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 6, 0);
    inner->addWidget(addItemAddNewFrame, 1, 1);
    top->addWidget(buttonGroup1, 0, 0);

    auto* buttons = new QHBoxLayout;
    buttons->setObjectName(QStringLiteral("layout4"));
    buttons->setSpacing(6);
    buttons->addItem(new QSpacerItem(231, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    addItemOkButton = new QPushButton(this);
    addItemOkButton->setObjectName(QStringLiteral("addItemOkButton"));
    buttons->addWidget(addItemOkButton);
    addItemCancelButton = new QPushButton(this);
    addItemCancelButton->setObjectName(QStringLiteral("addItemCancelButton"));
    buttons->addWidget(addItemCancelButton);
    top->addLayout(buttons, 1, 0);

    // The texts must be set before the resize, because minimumSizeHint depends on them. expandedTo
    // takes the larger value in each direction: a hint of 640 by 400 would give 640 by 441.
    languageChange();
    resize(QSize(613, 441).expandedTo(minimumSizeHint()));

    connect(addItemOkButton, &QPushButton::clicked, this, &AddItemDialog::accept);
    // The click that starts a double-click has already made the row current, so accept can read
    // currentItem and needs no argument from the signal.
    connect(addItemListBox, &QListWidget::itemDoubleClicked, this, &AddItemDialog::accept);
    connect(addItemCancelButton, &QPushButton::clicked, this, &AddItemDialog::reject);
    // clicked is emitted for the user's action but not for setChecked, so code that switches the
    // mode itself must also call disableNew or disableExisting, as setUp does.
    connect(addItemAddNewRadioButton, &QRadioButton::clicked, this, &AddItemDialog::disableExisting);
    connect(addItemAddExistingRadioButton, &QRadioButton::clicked, this, &AddItemDialog::disableNew);

    // Each call puts its second widget right after its first, so the calls form a chain and must
    // stay in this order. Disabled widgets are skipped, so Tab passes over the frame that is not
    // in use.
    setTabOrder(addItemAddExistingRadioButton, addItemAddNewRadioButton);
    setTabOrder(addItemAddNewRadioButton, addItemNameTextEdit);
    setTabOrder(addItemNameTextEdit, addItemCommandStringTextEdit);
    setTabOrder(addItemCommandStringTextEdit, addItemWhenEnableTextEdit);
    setTabOrder(addItemWhenEnableTextEdit, addItemListBox);
    setTabOrder(addItemListBox, addItemOkButton);
    setTabOrder(addItemOkButton, addItemCancelButton);
}

// Runs from the constructor and again on each language change. It sets only captions, so the list
// and whatever the user has typed survive a switch.
void AddItemDialog::languageChange() {
    setWindowTitle(tr("Add Menu Item"));
    addItemAddExistingRadioButton->setText(tr("Add Existing"));
    addItemAddNewRadioButton->setText(tr("Add New"));
    addItemNameLabel->setText(tr("Name:"));
    addItemCommandStringLabel->setText(tr("Command String: "));
    addItemWhenEnableLabel->setText(tr("When to Enable:"));
    textLabel1->setText(tr("The command string may be the name of a script or \n"
                           "any valid Orvane script command. Refer to the script \n"
                           "reference manual for details.\n"
                           "\n"
                           "\"When to Enable\" is an expression that defines when \n"
                           "the menu will be enabled. Leave it blank for the \n"
                           "default behaviour."));
    addItemOkButton->setText(tr("&Ok"));
    // The shortcut is set after the text because setText replaces the button's shortcut with the
    // one its "&" implies.
    addItemOkButton->setShortcut(QKeySequence(tr("Alt+O")));
    addItemCancelButton->setText(tr("&Cancel"));
    addItemCancelButton->setShortcut(QKeySequence(tr("Alt+C")));
}

// Qt sends LanguageChange when a translator is installed or removed. The event still goes on to
// the base class, whatever its type.
void AddItemDialog::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange)
        languageChange();
    QDialog::changeEvent(event);
}

// The target and editor are kept as plain pointers and are not owned. As show returns at once,
// both must stay valid until the dialog finishes. Everything is stored before show, so accept
// cannot run with half of it.
void AddItemDialog::setUp(DirectoryListing* target, const QStringList& existingItems, ItemDialogHost* editor,
                          EditorCallback callback, int index) {
    addItemAddExistingRadioButton->setChecked(true);
    disableNew();
    m_target = target;
    m_editor = editor;
    m_callback = std::move(callback);
    m_index = index;
    setExistingItems(existingItems);
    show();
}

// Replaces the whole list. The member keeps the order it was given, while the widget is sorted
// once, so rows added to the widget later would not be sorted in.
void AddItemDialog::setExistingItems(const QStringList& items) {
    m_existingItems = items;
    addItemListBox->clear();
    addItemListBox->addItems(items);
    addItemListBox->sortItems(Qt::AscendingOrder);
}

// Qt passes the disabled state down to child widgets, so one call on a frame covers everything in
// it.
void AddItemDialog::enableExistingFrame(bool on) { addItemAddExistingFrame->setEnabled(on); }
void AddItemDialog::enableNewFrame(bool on) { addItemAddNewFrame->setEnabled(on); }

// Changes the frames only. The radio buttons are left alone, and accept goes by them, not by which
// frame is enabled.
void AddItemDialog::disableExisting() {
    enableExistingFrame(false);
    enableNewFrame(true);
}

void AddItemDialog::disableNew() {
    enableNewFrame(false);
    enableExistingFrame(true);
}

void AddItemDialog::accept() {
    // Deletion is deferred, so the object can still receive a click after it has finished. This
    // keeps the callback from running twice.
    if (m_finished)
        return;
    if (addItemAddExistingRadioButton->isChecked()) {
        // With no current row the callback still runs, with a null text, and the dialog closes.
        QListWidgetItem* current = addItemListBox->currentItem();
        if (m_callback)
            m_callback(m_target, current ? current->text() : QString(), m_index);
        // Must follow the callback, since finish clears both the callback and its target.
        finish(QDialog::Accepted);
        return;
    }
    const QString name = addItemNameTextEdit->text();
    // The change log joins its fields with ";" and marks the index form of an
    // added item with "$"; either inside a text would corrupt the record.
    for (const QString& text : {name, addItemCommandStringTextEdit->text(), addItemWhenEnableTextEdit->text()}) {
        if (text.contains(QLatin1Char(';')) || text.contains(QLatin1Char('$'))) {
            messages().information(this, tr("Add Menu Item"),
                                   tr("A name, command string or When to Enable expression cannot "
                                      "contain ';' or '$'."));
            return;
        }
    }
    // Both sides are compared without "&", so "&Open" clashes with "Op&en". The comparison is
    // case-sensitive: "open" does not clash with "Open".
    const QString stripped = stripAmpersands(name);
    // Without an editor there are no siblings to compare with and, further down, no expression
    // check, so the texts go straight to the callback.
    const QStringList siblings = m_editor ? m_editor->siblingNames(m_target) : QStringList();
    for (const QString& sibling : siblings) {
        if (stripAmpersands(sibling) == stripped) {
            messages().information(this, tr("Edit Item"),
                                   tr("Cannot change this name as an item with the name ") + name +
                                       tr(" already exists in this sub menu set."));
            return;
        }
    }
    // simplified turns a text of blanks alone into an empty one, so "   " also gets the default.
    // It serves only this test: other expressions keep their spacing. The default is written into
    // the field itself, because the check and the callback below both read the field again.
    if (addItemWhenEnableTextEdit->text().simplified().isEmpty())
        addItemWhenEnableTextEdit->setText(QStringLiteral("!LiveMode"));
    const QString problem = m_editor ? m_editor->checkWhenEnable(addItemWhenEnableTextEdit->text()) : QString();
    if (!problem.isEmpty()) {
        messages().warning(this, tr("Add Menu Syntax Error"), problem);
        return;
    }
    if (m_callback)
        m_callback(m_target,
                   makeNewItemText(addItemNameTextEdit->text(), addItemCommandStringTextEdit->text(),
                                   addItemWhenEnableTextEdit->text()),
                   m_index);
    finish(QDialog::Accepted);
}

// Cancel, the Escape key and closing the window all arrive here. The callback is not called, so
// the editor hears nothing of a cancelled dialog.
void AddItemDialog::reject() {
    if (!m_finished)
        finish(QDialog::Rejected);
}

// The dialog may be inside one of its own slots here, so it goes away only
// once control is back in the event loop.
void AddItemDialog::finish(int result) {
    // Raised before done, which emits the dialog's signals: a slot that calls accept or reject
    // again then turns back at once.
    m_finished = true;
    m_target = nullptr;
    m_callback = nullptr;
    m_editor = nullptr;
    QDialog::done(result);
    deleteLater();
}
