// The "Edit Menu System" form and its buttons. Every button works from the
// selected row: its place under its parent row and its parent's path name
// the node, and the editor's operations do the rest, each writing its
// change-log record. Rows are moved by taking them out of the view, which
// drops the selection, so a button that moves rows selects again after.
#include "ToolbarModifier.h"

#include "AddItemDialog.h"
#include "EditItemDialog.h"
#include "EnterTextDialog.h"
#include "RebindDialog.h"
#include "WhenEnable.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QTreeWidget>
#include <QVBoxLayout>

// The editor's own two messages go to the dialog's sink.
class ToolbarModifier::EditorMessages : public MenuMessages {
public:
    explicit EditorMessages(ToolbarModifier* owner) : owner_(owner) {}
    void information(const QString& caption, const QString& text) override {
        // The sink is looked up at each message, so one set with setMessageSink after construction
        // still gets the editor's messages.
        owner_->messages().information(owner_, caption, text);
    }

private:
    // Not owned; the dialog owns this object through m_editorMessages.
    ToolbarModifier* owner_;
};

// Builds the widgets without texts, lets languageChange fill those in, connects the buttons and
// creates the editor last, since it works on the finished list. The list has no rows until
// setLists is called.
ToolbarModifier::ToolbarModifier(QWidget* parent, const char* name, bool modal, Qt::WindowFlags flags)
    : QDialog(parent, flags) {
    setObjectName(name ? QString::fromLatin1(name) : QStringLiteral("ToolbarModifier"));
    setModal(modal);
    setSizeGripEnabled(true);
    upArrow = dialogIcon(QStringLiteral("upArrow"));
    downArrow = dialogIcon(QStringLiteral("downArrow"));

    auto* grid = new QGridLayout(this);
    grid->setObjectName(QStringLiteral("ToolbarModifierLayout"));
    grid->setContentsMargins(11, 11, 11, 11);
    grid->setSpacing(6);

    toolbarListView = new QTreeWidget(this);
    toolbarListView->setObjectName(QStringLiteral("toolbarListView"));
    toolbarListView->setColumnCount(2);
    toolbarListView->header()->setSectionsClickable(false);
    // The names column widens to its longest name, as the rows grow deeper.
    toolbarListView->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    toolbarListView->setRootIsDecorated(true);
    grid->addWidget(toolbarListView, 0, 0, 2, 1);

    auto* buttons = new QVBoxLayout;
    buttons->setObjectName(QStringLiteral("layout3"));
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(6);
    // Takes the member by reference, so each call both creates the button and sets the field. The
    // order of the calls is the order from top to bottom.
    auto button = [&](QPushButton*& b, const char* objectName) {
        b = new QPushButton(this);
        b->setObjectName(QString::fromLatin1(objectName));
        buttons->addWidget(b);
    };
    button(moveSelectionUp, "moveSelectionUp");
    button(moveSelectionDown, "moveSelectionDown");
    button(removeItem, "removeItem");
    button(addSeperatorButton, "addSeperatorButton");
    button(addMenuButton, "addMenuButton");
    button(addItemButton, "addItemButton");
    button(editItemButton, "editItemButton");
    button(changeAcceleratorButton, "changeAcceleratorButton");
    button(resetButton, "resetButton");
    moveSelectionUp->setIcon(upArrow);
    moveSelectionDown->setIcon(downArrow);
    grid->addLayout(buttons, 0, 1);
    // Takes up the spare height beside the list, which spans both grid rows, so the buttons stay
    // together at the top.
    grid->addItem(new QSpacerItem(20, 90, QSizePolicy::Minimum, QSizePolicy::Expanding), 1, 1);

    textLabel2 = new QLabel(this);
    textLabel2->setObjectName(QStringLiteral("textLabel2"));
    textLabel2->setAlignment(Qt::AlignVCenter);
    grid->addWidget(textLabel2, 2, 0, 1, 2);

    auto* closing = new QHBoxLayout;
    closing->setObjectName(QStringLiteral("layout8"));
    closing->setContentsMargins(0, 0, 0, 0);
    closing->setSpacing(6);
    closing->addItem(new QSpacerItem(180, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    okButton1 = new QPushButton(this);
    okButton1->setObjectName(QStringLiteral("okButton1"));
    okButton1->setAutoDefault(true);
    okButton1->setDefault(true);
    closing->addWidget(okButton1);
    cancelButton1 = new QPushButton(this);
    cancelButton1->setObjectName(QStringLiteral("cancelButton1"));
    closing->addWidget(cancelButton1);
    helpButton = new QPushButton(this);
    helpButton->setObjectName(QStringLiteral("helpButton"));
    closing->addWidget(helpButton);
    grid->addLayout(closing, 3, 0, 1, 2);

    // Needs the list, the label and every button to exist, and must come before the size hint is
    // asked for, because the texts decide how much room the buttons need.
    languageChange();
    resize(QSize(506, 523).expandedTo(minimumSizeHint()));

    connect(cancelButton1, &QPushButton::clicked, this, &ToolbarModifier::cancelClose);
    connect(okButton1, &QPushButton::clicked, this, &ToolbarModifier::okClose);
    connect(moveSelectionUp, &QPushButton::clicked, this, &ToolbarModifier::moveUp);
    connect(moveSelectionDown, &QPushButton::clicked, this, &ToolbarModifier::moveDown);
    // The slot takes neither the row nor the column that the signal carries; it works from the
    // selection, which the first click of the pair has already set.
    connect(toolbarListView, &QTreeWidget::itemDoubleClicked, this, &ToolbarModifier::changeAccelerator);
    connect(removeItem, &QPushButton::clicked, this, &ToolbarModifier::remove);
    connect(addSeperatorButton, &QPushButton::clicked, this, &ToolbarModifier::addSeperator);
    connect(addMenuButton, &QPushButton::clicked, this, &ToolbarModifier::addMenu);
    connect(addItemButton, &QPushButton::clicked, this, &ToolbarModifier::addItem);
    connect(changeAcceleratorButton, &QPushButton::clicked, this, &ToolbarModifier::changeAccelerator);
    connect(resetButton, &QPushButton::clicked, this, &ToolbarModifier::reset);
    connect(editItemButton, &QPushButton::clicked, this, &ToolbarModifier::editItem);
    connect(helpButton, &QPushButton::clicked, this, &ToolbarModifier::helpButtonClicked);

    QWidget* order[] = {
        toolbarListView, moveSelectionUp, moveSelectionDown,       removeItem,  addSeperatorButton, addMenuButton,
        addItemButton,   editItemButton,  changeAcceleratorButton, resetButton, okButton1,          cancelButton1,
        helpButton};
    // Links each widget to the one before it, so the array alone sets the tab order; a new button
    // has to be put in at its place there.
    for (size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);

    // The editor gets a plain pointer to the message object. m_editorMessages is declared before
    // m_editor in the class and so is destroyed after it; keep that order.
    m_editorMessages = std::make_unique<EditorMessages>(this);
    m_editor = std::make_unique<MenuEditor>(toolbarListView, m_editorMessages.get());
}

// The rows belong to the tree's nodes and the view to this dialog: the tree
// goes first, while the view is still there.
ToolbarModifier::~ToolbarModifier() { deleteTree(); }

// Sets every visible text anew, so it can run any number of times: once from the constructor and
// again from changeEvent whenever the language changes. It leaves the rows of the list alone.
void ToolbarModifier::languageChange() {
    setWindowTitle(tr("Edit Menu System"));
    toolbarListView->setHeaderLabels({tr("Menu Name"), tr("Accelerator")});
    struct Texts {
        QPushButton* button;
        QString text, shortcut, toolTip, whatsThis;
    };
    const Texts texts[] = {
        {moveSelectionUp, QString(), tr("Alt+U"), tr("Move item up"),
         tr("Moves the selected item up one place in the menu structure")},
        {moveSelectionDown, QString(), tr("Alt+D"), tr("Move item down"),
         tr("Moves the selected item down one place in the menu structure")},
        {removeItem, tr("Remo&ve"), tr("Alt+V"), tr("Remove item"),
         tr("Removes the selected menu item or sub-menu. Use <b>Add Item...</b> to restore the deleted item or "
            "items")},
        {addSeperatorButton, tr("Add &Separator"), tr("Alt+S"), tr("Add a separator"),
         tr("Adds a separator above the selected menu item")},
        {addMenuButton, tr("Add &Menu..."), tr("Alt+M"), tr("Add a new menu"),
         tr("Adds a new sub-menu above the selected item. Use <b>Add Item...</b> to add new items to the new "
            "sub-menu")},
        {addItemButton, tr("Add &Item..."), tr("Alt+I"), tr("Add an item to the menu"),
         tr("Adds a new item and places it above the selected menu item. The new item can either be a previously "
            "removed item or a new user defined item")},
        {editItemButton, tr("&Edit Item..."), tr("Alt+E"), tr("Edit the selected item"),
         tr("Edit the selected menu item's name, and if applicable command string and <i>when to enable</i> "
            "expression")},
        {changeAcceleratorButton, tr("&Accelerator..."), tr("Alt+A"), tr("Define an accelerator key"),
         tr("Change or add the accelerator key (also known as a <i>short-cut</i> or <i>hot key</i>) for the "
            "selected menu item")},
        {resetButton, tr("&Reset"), tr("Alt+R"), tr("Reset the menu structure."),
         tr("Resets the menu to <i>factory settings</i>. That is restore the menu structure to the state it was "
            "in when the program was first installed")},
        {okButton1, tr("&Ok"), tr("Alt+O"), QString(), QString()},
        {cancelButton1, tr("&Cancel"), tr("Alt+C"), QString(), QString()},
        {helpButton, tr("&Help"), tr("Alt+H"), QString(), QString()},
    };
    for (const Texts& t : texts) {
        t.button->setText(t.text);
        // Has to follow setText, which replaces a button's shortcut with the one its ampersand
        // gives, or with none when the text has no ampersand. Set the other way round, the two
        // arrow buttons would lose Alt+U and Alt+D.
        t.button->setShortcut(QKeySequence(t.shortcut));
        t.button->setToolTip(t.toolTip);
        t.button->setWhatsThis(t.whatsThis);
    }
    textLabel2->setText(tr("Hint: Use Add Item... to restore items deleted using Remove"));
}

// Qt sends LanguageChange when a translator is installed or removed. The event goes on to QDialog
// in any case, as other kinds of change are handled there.
void ToolbarModifier::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) languageChange();
    QDialog::changeEvent(event);
}

// Keeps copies of the three lists because the dialog needs them later: reset builds the tree again
// from the definition and the display names, and cancelClose gives the saved log back to the
// editor.
void ToolbarModifier::setLists(const QStringList& definition, const QStringList& savedLog,
                               const QStringList& displayNames) {
    menuDefinition = definition;
    savedChangeLog = savedLog;
    displayNameLines = displayNames;
    // Rows must stand in menu order, since locate uses a row's place in the view as the place of
    // its node in the tree. A sorted view would lead the buttons to the wrong node.
    toolbarListView->setSortingEnabled(false);
    m_editor->setLists(definition, savedLog, displayNames);
    // With no rows at all this passes null, which selectRow ignores.
    selectRow(toolbarListView->topLevelItem(0));
}

// Runs a second time from the destructor after okClose or cancelClose, so the editor's deleteTree
// has to bear being called with the tree already gone.
void ToolbarModifier::deleteTree() { m_editor->deleteTree(); }

int ToolbarModifier::indexOfItem(const QTreeWidgetItem* row) const {
    if (!row) return -1;
    // Qt's lookup functions take a pointer to a non-const row though they only compare it, hence
    // the cast.
    QTreeWidgetItem* item = const_cast<QTreeWidgetItem*>(row);
    return row->parent() ? row->parent()->indexOfChild(item) : toolbarListView->indexOfTopLevelItem(item);
}

// Goes from the row to its node and lets nodePath do the work, so the path is made of the nodes'
// names and not of the texts shown in the view.
QString ToolbarModifier::itemPath(const QString& text, const QTreeWidgetItem* row) const {
    if (!row || !menuTree()) return text;
    return nodePath(text, menuTree()->findByRow(row));
}

// Climbs to the top node first and appends names on the way back. For a node Open under File under
// a top node Main, with empty text, the result is "|Main|File|Open"; the leading bar comes from
// the top node.
QString ToolbarModifier::nodePath(const QString& text, const DirectoryListing* node) const {
    if (!node) return text;
    return nodePath(text, node->parent()) + QLatin1Char('|') + node->name();
}

// Null when nothing is selected, even if the view still has a current item.
QTreeWidgetItem* ToolbarModifier::selectedRow() const {
    const QList<QTreeWidgetItem*> selected = toolbarListView->selectedItems();
    return selected.isEmpty() ? nullptr : selected.first();
}

// Ignores null, so callers can pass the result of a row lookup unchecked. Scrolling matters after
// a move, which can carry the row out of the visible part.
void ToolbarModifier::selectRow(QTreeWidgetItem* row) {
    if (!row) return;
    toolbarListView->setCurrentItem(row);
    toolbarListView->scrollToItem(row);
}

// Fills the selection as far as it gets. With no row selected, position stays -1 and node null;
// node can also be null with a valid position if the tree has nothing there, so callers test node
// before using it. For the third row under "|Main|File", position is 2 and parentPath is
// "|Main|File".
ToolbarModifier::Selection ToolbarModifier::locate() const {
    Selection s;
    s.row = selectedRow();
    s.position = indexOfItem(s.row);
    if (s.position == -1 || !menuTree()) return s;
    // A top row has no parent row, which leaves the path empty; itemAt is then asked for a place
    // among the top nodes.
    s.parentPath = itemPath(QString(), s.row->parent());
    s.node = menuTree()->itemAt(s.parentPath, s.position);
    s.index = s.node && s.node->isSeparator() ? s.position : -1;
    return s;
}

// Top nodes have no parent and are not moved. The row found before the move is selected again
// after it, so moveUpAt has to put back the same row object and not a new one.
void ToolbarModifier::moveUp() {
    const Selection s = locate();
    if (!s.node || !s.node->parent()) return;
    m_editor->moveUpAt(s.node, s.index);
    selectRow(s.row);
}

// Guards as moveUp does. Whether there is a lower place to go to is left to moveDownAt; the row is
// selected again either way.
void ToolbarModifier::moveDown() {
    const Selection s = locate();
    if (!s.node || !s.node->parent()) return;
    m_editor->moveDownAt(s.node, s.index);
    selectRow(s.row);
}

// Chooses the row to select next before anything is removed, because the neighbours can't be found
// from a row that is gone.
void ToolbarModifier::remove() {
    QTreeWidgetItem* row = selectedRow();
    if (!row) return;
    QTreeWidgetItem* parentRow = row->parent();
    const int at = indexOfItem(row);
    // Both lookups give null past the end. With three rows, removing the one at 1 picks the one at
    // 2; removing the one at 2 asks for 3, gets null and falls back to the row above in the view,
    // which may be the parent or a row inside an open sub-menu.
    QTreeWidgetItem* next = parentRow ? parentRow->child(at + 1) : toolbarListView->topLevelItem(at + 1);
    if (!next) next = toolbarListView->itemAbove(row);

    const Selection s = locate();
    if (!s.node || !s.node->parent()) return;
    // Only a separator is removed by its place; the other two cases pass -1 and are named by the
    // node alone.
    if (s.node->isSeparator()) {
        m_editor->removeAt(s.node, s.position);
    } else if (!s.node->isTerminal()) {
        // A sub-menu takes its whole content with it, so this case asks first. Cancel returns
        // before any change and leaves the selection as it was.
        if (!messages().warningOkCancel(
                this, tr("Removing Item"),
                tr("You have selected multiple items to delete. These can only\nlater be restored individually or by "
                   "using 'Reset' to restore\nthe entire menu system to 'factory settings'\n\nPress 'Ok' if you are "
                   "sure you wish to delete these items")))
            return;
        m_editor->removeAt(s.node, -1);
    } else {
        m_editor->removeAt(s.node, -1);
    }
    // The chosen row is never inside the removed sub-menu: it is a sibling or lies above, while a
    // row's children lie below it. So the pointer still holds here.
    selectRow(next);
}

void ToolbarModifier::addSeperator() {
    const Selection s = locate();
    if (!s.node || !s.node->parent()) return;
    m_editor->addSeparatorAt(s.node, s.index);
    // Looks up the old place afresh instead of using s.row. With place 3 selected and the
    // separator put in above it, place 3 now holds the separator and the old item is at 4.
    if (DirectoryListing* now = menuTree()->itemAt(s.parentPath, s.position)) selectRow(now->row());
}

void ToolbarModifier::addMenu() {
    const Selection s = locate();
    // Nothing selected ends silently, while a selected top row gets an explanation, as a new menu
    // needs a parent to go under.
    if (s.position == -1) return;
    if (!s.node || !s.node->parent()) {
        messages().information(this, tr("Can't Add Menu"),
                               tr("You cannot add a menu at the currently selected location.\nSelected the item "
                                  "immediately below your desired location\nfor the new menu"));
        return;
    }
    // Created as a child of this dialog, which deletes it at the latest in its own destruction.
    // The edit itself is done in the callback, once the dialog supplies a name.
    auto* dialog = new EnterTextDialog(this, "New menu name");
    dialog->setMessageSink(m_messages);
    dialog->setUp(
        s.node, tr("Enter new menu name..."),
        [this](DirectoryListing* target, const QString& text, int index) { m_editor->addMenuAt(target, text, index); },
        s.index);
}

void ToolbarModifier::addItem() {
    const Selection s = locate();
    if (!s.node) return;
    if (!s.node->parent()) {
        messages().information(this, tr("Cannot Add Items"), tr("You can only add menu items to a sub-menu"));
        return;
    }
    const DirectoryListing* parent = s.node->parent();
    // The children of a top node form its top level, where items are refused unless the top node's
    // name ends in "-Context". So a node directly under "Main" is refused, one directly under
    // "Main-Context" is accepted, and one under File in "Main" is accepted because File has a
    // parent.
    if (!parent->parent() && !parent->name().endsWith(QLatin1String("-Context"))) {
        messages().information(this, tr("Cannot Add Items to Top Level"),
                               tr("You cannot add menu items to the top level of a main menu"));
        return;
    }
    // Removed items are kept in one list per top node, so the dialog offers those removed from the
    // same top menu as the selected item.
    const int k = menuTree()->topIndexContaining(s.node);
    if (k == -1) return;
    QStringList paths;
    const auto& removed = m_editor->removedItems();
    // Fewer lists than top nodes is allowed for; the dialog then gets no removed items to offer.
    // Of each line only the part before the first semicolon is passed on, "a" from "a;b;c".
    if (size_t(k) < removed.size())
        for (const QString& line : removed[size_t(k)]) paths << line.section(QLatin1Char(';'), 0, 0);
    auto* dialog = new AddItemDialog(this, "Add item");
    dialog->setMessageSink(m_messages);
    dialog->setUp(
        s.node, paths, this,
        [this](DirectoryListing* target, const QString& text, int index) { m_editor->addItemAt(target, text, index); },
        s.index);
}

// Hands the dialog the item's present name, command and enabling expression to start from, and
// itself as the ItemDialogHost that answers questions about the node.
void ToolbarModifier::editItem() {
    const Selection s = locate();
    if (!s.node) return;
    if (s.node->isSeparator()) {
        messages().information(this, tr("Edit item"), tr("Cannot edit a seperator."));
        return;
    }
    if (!s.node->parent()) {
        messages().information(this, tr("Edit item"), tr("Cannot edit a top level menu."));
        return;
    }
    auto* dialog = new EditItemDialog(this, "Edit Item");
    dialog->setMessageSink(m_messages);
    dialog->setUp(
        s.node, s.node->name(), s.node->command(), s.node->whenEnable(), this,
        [this](DirectoryListing* target, const QString& text, int index) { m_editor->editItemAt(target, text, index); },
        -1);
}

// A double click on a sub-menu arrives here too, so anything but a terminal item is passed over
// without a message.
void ToolbarModifier::changeAccelerator() {
    const Selection s = locate();
    if (s.position == -1 || !menuTree() || !menuTree()->isTerminalAt(s.parentPath, s.position)) return;
    openRebindDialog(s.node);
}

void ToolbarModifier::openRebindDialog(DirectoryListing* node) {
    // Checked again here, as this method is public and can be called with a node that did not come
    // through changeAccelerator.
    if (!node || !node->isTerminal() || node->name().isEmpty() || node->isSeparator()) return;
    auto* dialog = new RebindDialog(this, "Change key binding");
    dialog->setUp(
        node, [this](const QString& code, DirectoryListing* target) { m_editor->updateAccelerator(code, target); },
        tr("Press a key to assign to ") + MenuEditor::stripAmpersands(node->name()) + QLatin1Char('.'));
}

void ToolbarModifier::reset() {
    if (!messages().question(this, tr("Reset"), tr("Revert back to original settings? All changes will be lost.")))
        return;
    // The old tree goes before setLists builds a new one in the same view, and the log is replaced
    // by a single empty line so that no earlier change is replayed.
    deleteTree();
    m_editor->setChangeLog(QStringList{QString()});
    // Two of the arguments are this dialog's own members, which setLists then assigns to
    // themselves; QStringList allows that.
    setLists(menuDefinition, QStringList{QString()}, displayNameLines);
}

// The change log stays in the editor and is read through getOutput after exec returns, so
// deleteTree must leave it untouched.
void ToolbarModifier::okClose() {
    deleteTree();
    done(QDialog::Accepted);
}

void ToolbarModifier::cancelClose() {
    deleteTree();
    // Puts the saved log back so that getOutput no longer returns the changes given up here.
    m_editor->setChangeLog(savedChangeLog);
    done(QDialog::Rejected);
}

// Hiding also stops Alt+H, as Qt does not fire the shortcut of a hidden button.
void ToolbarModifier::hideHelpButton() { helpButton->hide(); }

void ToolbarModifier::helpButtonClicked() {
    // Without a handler the click does nothing.
    if (m_help) m_help(2180);
}

// A null target or a top node, which has no parent, gives an empty list.
QStringList ToolbarModifier::siblingNames(DirectoryListing* target) const {
    return target && target->parent() ? target->parent()->childNames() : QStringList();
}

bool ToolbarModifier::isUserItem(DirectoryListing* target) const { return target && target->isUserItem(); }

// Null gives false here as well, so false alone does not prove that the target is a terminal item.
bool ToolbarModifier::isSubMenu(DirectoryListing* target) const { return target && !target->isTerminal(); }

// The leading colons are needed: the method hides the free function of the same name and would
// otherwise call itself without end.
QString ToolbarModifier::checkWhenEnable(const QString& expression) const { return ::checkWhenEnable(expression); }
