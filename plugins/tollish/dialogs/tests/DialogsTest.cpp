// The menu editor's companion dialogs driven as a user would, offscreen:
// typing, clicking and pressing keys, then reading what each hands back to
// the editor, which message boxes it showed, and that it went away.
#include "AddItemDialog.h"
#include "EditItemDialog.h"
#include "EnterTextDialog.h"
#include "RebindDialog.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <vector>

namespace {

// Every test needs this before its first widget or pixmap. QApplication keeps references to argc
// and argv, so both are static and live as long as it does. The object is created on the first
// call, shared by all later ones and never deleted, as Qt allows one application at a time.
QApplication& app() {
    static int argc = 1;
    static char name[] = "tollish_dialogs_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* application = new QApplication(argc, argv);
    return *application;
}

// Nodes are opaque to the dialogs: any distinct addresses will do.
int nodeStorage[4];
// i runs from 0 to 3, the size of nodeStorage. No DirectoryListing stands behind the address, so
// the pointer may be passed on and compared but never dereferenced.
DirectoryListing* node(int i) { return reinterpret_cast<DirectoryListing*>(&nodeStorage[i]); }

// One call of an EditorCallback, kept in the order received. target and index are what the test
// gave to setUp(), and they must come back unchanged with the text.
struct Call {
    DirectoryListing* target;
    QString text;
    int index;
};

// kind is "information", "warning" or "question". A box with OK and Cancel is stored as "warning"
// too, so kind alone does not tell the two warning calls apart.
struct Box {
    QString kind;
    QString caption;
    QString text;
};

// Notes each message and returns at once, so no test waits for a person to close a box. The two
// calls that ask something answer true, as if the user had agreed. Dialogs are given a pointer to
// this object, so it has to outlive them.
class RecordingSink : public MessageSink {
public:
    std::vector<Box> boxes;
    void information(QWidget*, const QString& caption, const QString& text) override {
        boxes.push_back({"information", caption, text});
    }
    void warning(QWidget*, const QString& caption, const QString& text) override {
        boxes.push_back({"warning", caption, text});
    }
    bool warningOkCancel(QWidget*, const QString& caption, const QString& text) override {
        boxes.push_back({"warning", caption, text});
        return true;
    }
    bool question(QWidget*, const QString& caption, const QString& text) override {
        boxes.push_back({"question", caption, text});
        return true;
    }
};

// The editor as the dialogs see it. Its expression check is a stand-in with
// two of the real checker's messages, enough to show how the dialogs react.
class FakeEditor : public ItemDialogHost {
public:
    // The "&" in "&Open" is there for the duplicate tests: typing "Open" or "O&pen" must still be
    // found equal to it.
    QStringList siblings{"&Open", "Save", "-", "Close"};
    bool userItem = false;
    bool subMenu = false;
    // Mutable because the check that fills it is const. It holds each expression passed to the
    // check, in order, so a test can also prove that no check was made.
    mutable QStringList checked;
    QStringList siblingNames(DirectoryListing*) const override { return siblings; }
    bool isUserItem(DirectoryListing*) const override { return userItem; }
    bool isSubMenu(DirectoryListing*) const override { return subMenu; }
    QString checkWhenEnable(const QString& expression) const override {
        checked << expression;
        // Works on a copy, since remove() changes the string in place. Parentheses and blanks do
        // not count as content: "( )" becomes " ", which simplified() reduces to an empty text.
        // This test comes first, so "((" is reported as empty and not as unbalanced.
        QString inner = expression;
        if (inner.remove(QLatin1Char('(')).remove(QLatin1Char(')')).simplified().isEmpty())
            return "Values expected: Expression empty.";
        // Compares only the totals: "(simrunning" has one opening and no closing parenthesis and
        // is refused.
        if (expression.count(QLatin1Char('(')) != expression.count(QLatin1Char(')')))
            return "Unequal number of parentheses.";
        // An empty text means that the expression is accepted; any other text is the message to
        // show.
        return QString();
    }
};

// The message quotes the name as it was typed, not as the sibling spells it: this is the text for
// a typed "Open" beside the sibling "&Open".
const QString kDuplicateOpen =
    "Cannot change this name as an item with the name Open already exists in this sub menu set.";

// Opens the dialogs as children of one window and collects what they report. googletest builds a
// new fixture for each test, so calls, sink and editor start fresh there, but a test that loops
// over cases has to clear them itself.
class Dialogs : public ::testing::Test {
protected:
    void SetUp() override {
        app();
        editorWindow = new QWidget;
    }
    // Dialogs that a test left open are deleted with their parent window. This happens here
    // because the members are still alive: the dialogs hold pointers to sink and editor, and their
    // callbacks write to calls.
    void TearDown() override {
        flushDeletes();
        delete editorWindow;
    }
    // deleteLater() only posts an event, and without a running event loop nothing would act on it.
    // Sending the posted DeferredDelete events for all objects carries the deletions out, so a
    // QPointer to a finished dialog turns null right after this call.
    static void flushDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    // The callback captures the fixture itself and must not be called after the test has ended.
    EditorCallback recorder() {
        return [this](DirectoryListing* target, const QString& text, int index) {
            calls.push_back({target, text, index});
        };
    }
    // Tests expect node(1) and index 7 back from this dialog. The returned pointer belongs to
    // editorWindow, and the dialog deletes itself once it is finished, so a test that looks at it
    // after flushDeletes() must hold it in a QPointer.
    AddItemDialog* openAddItem(const QStringList& existing = {}) {
        auto* dialog = new AddItemDialog(editorWindow);
        dialog->setMessageSink(&sink);
        dialog->setUp(node(1), existing, &editor, recorder(), 7);
        return dialog;
    }
    // Uses node(2) and index -1, unlike openAddItem(), so that a mixed-up target or index shows.
    // Tests that need a user item or a sub-menu set those flags in editor before they call this.
    EditItemDialog* openEditItem(const QString& name, const QString& command, const QString& when) {
        auto* dialog = new EditItemDialog(editorWindow);
        dialog->setMessageSink(&sink);
        dialog->setUp(node(2), name, command, when, &editor, recorder(), -1);
        return dialog;
    }
    // Searches all descendants by object name and type, so a widget of another type under the
    // right name also gives null. EXPECT is used because ASSERT needs a function that returns
    // void; callers use the result directly, and the name printed here tells which child was not
    // found.
    template <class T>
    static T* child(QWidget* dialog, const char* name) {
        T* found = dialog->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    // Replaces the field's content with real key events sent straight to the field, so it needs no
    // focus. An empty text leaves the field cleared.
    static void type(QWidget* dialog, const char* field, const QString& text) {
        auto* edit = child<QLineEdit>(dialog, field);
        edit->clear();
        QTest::keyClicks(edit, text);
    }
    // Looks the button up as QAbstractButton, so the same helper serves push buttons and radio
    // buttons.
    static void click(QWidget* dialog, const char* button) {
        QTest::mouseClick(child<QAbstractButton>(dialog, button), Qt::LeftButton);
    }

    // Never shown itself; it owns the dialogs that are created with it as their parent.
    QWidget* editorWindow = nullptr;
    FakeEditor editor;
    RecordingSink sink;
    // Still empty after a cancelled or refused dialog, which is how the tests prove that nothing
    // was handed back.
    std::vector<Call> calls;
};

// One row of a form: a child's object name with its text and shortcut.
struct FormRow {
    const char* name;
    QString text;
    // Compared for buttons only, as QKeySequence writes it, for example "Alt+O" for "&Ok"; empty
    // when the button's text has no "&".
    QString shortcut;
};

// The size is a lower bound because a dialog may grow to fit its font: RebindDialog, for one,
// takes 324 by 95 expanded to its minimum size hint. A failed ASSERT leaves only this function, so
// the calling test goes on to its next form.
void expectForm(QWidget* dialog, const QString& objectName, const QString& caption, QSize atLeast,
                const std::vector<const char*>& layouts, const std::vector<FormRow>& rows) {
    EXPECT_EQ(dialog->objectName(), objectName);
    EXPECT_EQ(dialog->windowTitle(), caption);
    EXPECT_TRUE(dialog->isModal());
    EXPECT_GE(dialog->width(), atLeast.width());
    EXPECT_GE(dialog->height(), atLeast.height());
    // Nested layouts are children of the layout they were added to, so findChild() reaches them
    // from the dialog as well.
    for (const char* name : layouts)
        EXPECT_NE(dialog->findChild<QLayout*>(QString::fromLatin1(name)), nullptr) << name;
    auto* top = dialog->layout();
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->contentsMargins(), QMargins(11, 11, 11, 11));
    EXPECT_EQ(top->spacing(), 6);
    for (const FormRow& row : rows) {
        QWidget* widget = dialog->findChild<QWidget*>(QString::fromLatin1(row.name));
        ASSERT_NE(widget, nullptr) << row.name;
        // Labels are compared by text, buttons by text and shortcut. For any other widget, such as
        // a list, a frame or a line edit, the row proves only that the child exists, and its text
        // and shortcut are not looked at.
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            EXPECT_EQ(label->text(), row.text) << row.name;
        } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            EXPECT_EQ(button->text(), row.text) << row.name;
            EXPECT_EQ(button->shortcut().toString(), row.shortcut) << row.name;
        }
    }
}

// The forms stay open side by side until TearDown(), and no button is pressed, so nothing is
// called back here.
TEST_F(Dialogs, FormsHaveTheirObjectNamesCaptionsSizesAndTexts) {
    auto* add = openAddItem();
    expectForm(add, "AddItemDialog", "Add Menu Item", {613, 441},
               {"AddItemDialogLayout", "layout2", "layout3", "layout4", "addItemAddExistingFrameLayout",
                "addItemAddNewFrameLayout"},
               {{"addItemAddExistingRadioButton", "Add Existing", ""},
                {"addItemAddNewRadioButton", "Add New", ""},
                {"addItemNameLabel", "Name:", ""},
                {"addItemCommandStringLabel", "Command String: ", ""},
                {"addItemWhenEnableLabel", "When to Enable:", ""},
                {"textLabel1",
                 "The command string may be the name of a script or \nany valid Orvane script command. "
                 "Refer to the script \nreference manual for details.\n\n\"When to Enable\" is an "
                 "expression that defines when \nthe menu will be enabled. Leave it blank for the "
                 "\ndefault behaviour.",
                 ""},
                {"addItemOkButton", "&Ok", "Alt+O"},
                {"addItemCancelButton", "&Cancel", "Alt+C"},
                {"addItemListBox", "", ""},
                {"addItemAddExistingFrame", "", ""},
                {"addItemAddNewFrame", "", ""},
                {"buttonGroup1", "", ""}});
    EXPECT_EQ(child<QLabel>(add, "addItemNameLabel")->buddy(), child<QLineEdit>(add, "addItemNameTextEdit"));
    EXPECT_EQ(child<QLabel>(add, "addItemWhenEnableLabel")->buddy(),
              child<QLineEdit>(add, "addItemWhenEnableTextEdit"));
    EXPECT_TRUE(child<QGroupBox>(add, "buttonGroup1")->title().isEmpty());

    auto* edit = openEditItem("Save", "", "");
    expectForm(edit, "EditItemDialog", "Edit Item", {490, 136}, {"EditItemDialogLayout", "layout5"},
               {{"nameLabel", "Name:", ""},
                {"commandLabel", "Command:", ""},
                {"whenEnableLabel", "When to Enable:", ""},
                {"nameLineEdit", "", ""},
                {"commandLineEdit", "", ""},
                {"whenEnableLineEdit", "", ""},
                {"okButton", "&Ok", "Alt+O"},
                {"cancelButton", "&Cancel", "Alt+C"}});

    auto* name = new EnterTextDialog(editorWindow);
    name->setUp(node(0), "Enter new menu name...", recorder(), -1);
    expectForm(name, "EnterTextDialog", "Menu Name", {267, 118}, {"EnterTextDialogLayout", "layout9"},
               {{"enterTextLabel", "Enter new menu name...", ""},
                {"enterTextLineEdit", "", ""},
                {"enterTextOkButton", "&Ok", "Alt+O"},
                {"enterTextCancelButton", "&Cancel", "Alt+C"}});

    auto* rebind = new RebindDialog(editorWindow);
    // An empty callback is allowed: bind() tests it before the call and then finishes the dialog
    // all the same.
    rebind->setUp(node(0), nullptr, "Press a key to assign to Open.");
    expectForm(rebind, "RebindDialog", "Rebind Key", {324, 95}, {"RebindDialogLayout", "layout4"},
               {{"rebindLabel", "Press a key to assign to Open.", ""},
                {"rebindRemoveButton", "Remove", ""},
                {"rebindCancelButton", "Cancel", ""}});
    auto* remove = child<QPushButton>(rebind, "rebindRemoveButton");
    auto* cancel = child<QPushButton>(rebind, "rebindCancelButton");
    EXPECT_EQ(remove->toolTip(), "Remove button");
    EXPECT_EQ(remove->whatsThis(), "Removes the binding for this key.");
    // With ClickFocus neither button takes the focus from the keyboard, so key presses reach the
    // dialog's own handlers and can be captured instead of working a button.
    EXPECT_EQ(remove->focusPolicy(), Qt::ClickFocus);
    EXPECT_EQ(cancel->focusPolicy(), Qt::ClickFocus);
    EXPECT_TRUE(cancel->autoDefault());

    // A name given at construction is kept.
    AddItemDialog named(nullptr, "Add an item");
    EXPECT_EQ(named.objectName(), "Add an item");
}

TEST_F(Dialogs, AddItemTabsThroughItsFieldsInTheFormsOrder) {
    auto* dialog = openAddItem();
    child<QRadioButton>(dialog, "addItemAddNewRadioButton")->click();
    const std::vector<QString> order = {"addItemAddExistingRadioButton", "addItemAddNewRadioButton",
                                        "addItemNameTextEdit",           "addItemCommandStringTextEdit",
                                        "addItemWhenEnableTextEdit",     "addItemListBox",
                                        "addItemOkButton",               "addItemCancelButton"};
    std::vector<QString> seen;
    QWidget* widget = child<QWidget>(dialog, "addItemAddExistingRadioButton");
    // The focus chain is a ring through all widgets of the window, including ones that Tab skips,
    // so only the names in the expected order are collected. The limit of 64 steps ends the walk
    // if too few of them are found. Starting at the first expected widget makes seen comparable to
    // order from its first element.
    for (int steps = 0; steps < 64 && seen.size() < order.size(); ++steps, widget = widget->nextInFocusChain())
        if (std::find(order.begin(), order.end(), widget->objectName()) != order.end())
            seen.push_back(widget->objectName());
    EXPECT_EQ(seen, order);
}

TEST_F(Dialogs, AddExistingHandsBackTheChosenPathUnchecked) {
    // The paths are given out of order on purpose, since the list is expected to show them sorted.
    QPointer<AddItemDialog> dialog = openAddItem({"Main|Tools|B", "Main|Tools|A", "Main|File|Open"});
    auto* list = child<QListWidget>(dialog, "addItemListBox");
    ASSERT_EQ(list->count(), 3);
    EXPECT_EQ(list->item(0)->text(), "Main|File|Open");
    EXPECT_EQ(list->item(1)->text(), "Main|Tools|A");
    EXPECT_EQ(list->item(2)->text(), "Main|Tools|B");
    EXPECT_TRUE(child<QWidget>(dialog, "addItemAddExistingFrame")->isEnabled());
    EXPECT_FALSE(child<QWidget>(dialog, "addItemAddNewFrame")->isEnabled());

    // Row 2 counts in the sorted list, so it is "Main|Tools|B", which was the first path given.
    list->setCurrentRow(2);
    click(dialog, "addItemOkButton");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].target, node(1));
    EXPECT_EQ(calls[0].text, "Main|Tools|B");
    EXPECT_EQ(calls[0].index, 7);
    EXPECT_TRUE(sink.boxes.empty());
    // An existing item is handed back as it is: its choice runs no expression check.
    EXPECT_TRUE(editor.checked.isEmpty());
    // After OK the dialog is hidden but still exists, as its deletion waits for the event loop.
    // Only flushDeletes() makes the pointer null.
    ASSERT_FALSE(dialog.isNull());
    EXPECT_FALSE(dialog->isVisible());
    flushDeletes();
    EXPECT_TRUE(dialog.isNull());

    // No entry chosen: an empty text, for the editor to judge.
    calls.clear();
    dialog = openAddItem({"Main|Tools|A"});
    click(dialog, "addItemOkButton");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].text, "");

    // A double click on an entry is OK.
    calls.clear();
    dialog = openAddItem({"Main|Tools|A"});
    // The rectangle of a list entry is known only once the list has been laid out, so the window
    // is awaited before it is asked for.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    list = child<QListWidget>(dialog, "addItemListBox");
    // The rectangle is in viewport coordinates, which is why the clicks below go to the viewport
    // and not to the list.
    QRect row = list->visualItemRect(list->item(0));
    // QTest's double click is the second click only.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, row.center());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, row.center());
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].text, "Main|Tools|A");
}

TEST_F(Dialogs, AddNewHandsBackTheNewItemTextWithLiveModeForAnEmptyExpression) {
    QPointer<AddItemDialog> dialog = openAddItem({"Main|Tools|A"});
    click(dialog, "addItemAddNewRadioButton");
    EXPECT_FALSE(child<QWidget>(dialog, "addItemAddExistingFrame")->isEnabled());
    EXPECT_TRUE(child<QWidget>(dialog, "addItemAddNewFrame")->isEnabled());
    type(dialog, "addItemNameTextEdit", "Run Script");
    type(dialog, "addItemCommandStringTextEdit", "runscript");
    click(dialog, "addItemOkButton");
    ASSERT_EQ(calls.size(), 1u);
    // The prefix is followed by name, command and expression, with "**<JOINER>**" between them.
    // The expression field was left empty, and "!LiveMode" takes its place.
    EXPECT_EQ(calls[0].text, "**<MAKE-NEW>**Run Script**<JOINER>**runscript**<JOINER>**!LiveMode");
    EXPECT_EQ(calls[0].index, 7);
    // The check sees "!LiveMode" and not the empty field, so the replacement happens before the
    // check. An empty expression would have been refused by it.
    EXPECT_EQ(editor.checked, QStringList{"!LiveMode"});
    flushDeletes();
    EXPECT_TRUE(dialog.isNull());

    // Back to "Add Existing" after typing: the list's entry is what counts.
    calls.clear();
    dialog = openAddItem({"Main|Tools|A"});
    click(dialog, "addItemAddNewRadioButton");
    type(dialog, "addItemNameTextEdit", "Ignored");
    click(dialog, "addItemAddExistingRadioButton");
    EXPECT_TRUE(child<QWidget>(dialog, "addItemAddExistingFrame")->isEnabled());
    child<QListWidget>(dialog, "addItemListBox")->setCurrentRow(0);
    click(dialog, "addItemOkButton");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].text, "Main|Tools|A");
}

// Each refused input leaves the dialog open with nothing called back.
TEST_F(Dialogs, AddNewRefusesDuplicatesBadExpressionsAndTextsTheLogCannotCarry) {
    // One refused input: what names the row in a failure, the three texts are typed into the
    // fields, and box is the single message expected.
    struct Case {
        const char* what;
        QString name, command, when;
        Box box;
    };
    const QString noSplit = "A name, command string or When to Enable expression cannot contain ';' or '$'.";
    // "O&pen" and "&Open" both read "Open" without their "&", so they count as the same name. The
    // duplicate message carries the caption "Edit Item" in this dialog too, while the separator
    // message carries "Add Menu Item".
    const std::vector<Case> cases = {
        {"name of a sibling without its &", "Open", "", "", {"information", "Edit Item", kDuplicateOpen}},
        {"sibling with the & typed elsewhere", "O&pen", "", "",
         {"information", "Edit Item",
          "Cannot change this name as an item with the name O&pen already exists in this sub menu set."}},
        {"unbalanced expression", "Open2", "x", "(simrunning",
         {"warning", "Add Menu Syntax Error", "Unequal number of parentheses."}},
        {"';' in the name", "Run;Now", "", "", {"information", "Add Menu Item", noSplit}},
        {"'$' in the command", "Run", "run $x", "", {"information", "Add Menu Item", noSplit}},
        {"';' in the expression", "Run", "run", "a;b", {"information", "Add Menu Item", noSplit}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sink.boxes.clear();
        calls.clear();
        QPointer<AddItemDialog> dialog = openAddItem();
        click(dialog, "addItemAddNewRadioButton");
        type(dialog, "addItemNameTextEdit", c.name);
        type(dialog, "addItemCommandStringTextEdit", c.command);
        type(dialog, "addItemWhenEnableTextEdit", c.when);
        click(dialog, "addItemOkButton");
        EXPECT_TRUE(calls.empty());
        ASSERT_EQ(sink.boxes.size(), 1u);
        EXPECT_EQ(sink.boxes[0].kind, c.box.kind);
        EXPECT_EQ(sink.boxes[0].caption, c.box.caption);
        EXPECT_EQ(sink.boxes[0].text, c.box.text);
        // Run before the check below, so that a deletion requested by mistake would take effect
        // and be noticed.
        flushDeletes();
        ASSERT_FALSE(dialog.isNull());
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(child<QLineEdit>(dialog, "addItemNameTextEdit")->text(), c.name);
        // Closes this row's dialog, so that open dialogs do not pile up over the loop.
        dialog->reject();
    }

    // "Open2" beside "&Open" is a new name.
    calls.clear();
    auto* dialog = openAddItem();
    click(dialog, "addItemAddNewRadioButton");
    type(dialog, "addItemNameTextEdit", "Open2");
    click(dialog, "addItemOkButton");
    ASSERT_EQ(calls.size(), 1u);
    // The two joiners stand directly together because the command is empty. The edit dialog
    // differs here: it sends one blank for an empty command.
    EXPECT_EQ(calls[0].text, "**<MAKE-NEW>**Open2**<JOINER>****<JOINER>**!LiveMode");
}

// The usual siblings contain no empty name, so an empty one is accepted and travels as an empty
// first part. Once a sibling with an empty name exists, the same input is a duplicate.
TEST_F(Dialogs, AddNewWithAnEmptyNameIsADuplicateOnlyBesideAPlaceholder) {
    auto* dialog = openAddItem();
    click(dialog, "addItemAddNewRadioButton");
    type(dialog, "addItemCommandStringTextEdit", "cmd");
    click(dialog, "addItemOkButton");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].text, "**<MAKE-NEW>****<JOINER>**cmd**<JOINER>**!LiveMode");

    calls.clear();
    editor.siblings = {""};
    dialog = openAddItem();
    click(dialog, "addItemAddNewRadioButton");
    click(dialog, "addItemOkButton");
    EXPECT_TRUE(calls.empty());
    ASSERT_EQ(sink.boxes.size(), 1u);
    // The two blanks in "the name  already" are correct: the empty name stands between them.
    EXPECT_EQ(sink.boxes[0].text,
              "Cannot change this name as an item with the name  already exists in this sub menu set.");
}

TEST_F(Dialogs, CancelCallsNothingBackAndTheDialogGoesAway) {
    // An entry is chosen here and a name is typed below, so that each of these dialogs has
    // something it could hand back by mistake.
    QPointer<QDialog> add = openAddItem({"Main|Tools|A"});
    child<QListWidget>(add, "addItemListBox")->setCurrentRow(0);
    QPointer<QDialog> edit = openEditItem("Save", "", "");
    QPointer<EnterTextDialog> name = new EnterTextDialog(editorWindow);
    name->setUp(node(0), "Enter new menu name...", recorder(), 3);
    type(name, "enterTextLineEdit", "Tools");
    click(add, "addItemCancelButton");
    click(edit, "cancelButton");
    click(name, "enterTextCancelButton");
    EXPECT_TRUE(calls.empty());
    flushDeletes();
    EXPECT_TRUE(add.isNull());
    EXPECT_TRUE(edit.isNull());
    EXPECT_TRUE(name.isNull());

    // Escape is Cancel in the three text dialogs.
    QPointer<QDialog> again = openAddItem();
    QTest::keyClick(again, Qt::Key_Escape);
    EXPECT_TRUE(calls.empty());
    flushDeletes();
    EXPECT_TRUE(again.isNull());
}

// For an item that is not a user item, the command and expression fields are disabled, and OK
// hands back the bare name without the "**<MAKE-NEW>**" form and without an expression check.
TEST_F(Dialogs, EditItemOnADefinitionItemChangesOnlyTheName) {
    QPointer<EditItemDialog> dialog = openEditItem("Save", "", "");
    auto* command = child<QLineEdit>(dialog, "commandLineEdit");
    auto* when = child<QLineEdit>(dialog, "whenEnableLineEdit");
    EXPECT_EQ(child<QLineEdit>(dialog, "nameLineEdit")->text(), "Save");
    EXPECT_FALSE(command->isEnabled());
    EXPECT_FALSE(when->isEnabled());
    EXPECT_TRUE(child<QLineEdit>(dialog, "nameLineEdit")->isEnabled());
    type(dialog, "nameLineEdit", "Save All");
    click(dialog, "okButton");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].target, node(2));
    EXPECT_EQ(calls[0].text, "Save All");
    EXPECT_EQ(calls[0].index, -1);
    EXPECT_TRUE(editor.checked.isEmpty());
    flushDeletes();
    EXPECT_TRUE(dialog.isNull());

    // Adding an "&" to its own name is no rename: "Save" is among the
    // siblings (it is the item itself) and is not taken for a duplicate.
    calls.clear();
    dialog = openEditItem("Save", "", "");
    type(dialog, "nameLineEdit", "&Save");
    click(dialog, "okButton");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].text, "&Save");
    EXPECT_TRUE(sink.boxes.empty());
}

// For a user item all three fields can be edited, and OK hands back the same joined form that the
// add dialog uses for a new item.
TEST_F(Dialogs, EditItemOnAUserItemHandsBackTheNewItemText) {
    editor.userItem = true;
    auto* dialog = openEditItem("Run Script", "runscript", "!LiveMode");
    EXPECT_TRUE(child<QLineEdit>(dialog, "commandLineEdit")->isEnabled());
    EXPECT_TRUE(child<QLineEdit>(dialog, "whenEnableLineEdit")->isEnabled());
    EXPECT_EQ(child<QLineEdit>(dialog, "whenEnableLineEdit")->text(), "!LiveMode");
    type(dialog, "commandLineEdit", "");
    type(dialog, "whenEnableLineEdit", "simrunning!=never");
    click(dialog, "okButton");
    ASSERT_EQ(calls.size(), 1u);
    // An empty command travels as one blank, so that no part is empty.
    EXPECT_EQ(calls[0].text, "**<MAKE-NEW>**Run Script**<JOINER>** **<JOINER>**simrunning!=never");
    EXPECT_EQ(editor.checked, QStringList{"simrunning!=never"});
}

TEST_F(Dialogs, EditItemRefusalsLeaveTheDialogOpen) {
    struct Case {
        const char* what;
        bool userItem;
        QString name, command, when;
        Box box;
    };
    // Close to the add dialog's message but not equal: it says "command" where that one says
    // "command string".
    const QString noSplit = "A name, command or When to Enable expression cannot contain ';' or '$'.";
    // A user item with an empty expression is refused here, whereas the add dialog fills in
    // "!LiveMode" for it.
    const std::vector<Case> cases = {
        {"empty name", false, "", "", "", {"information", "Edit Item", "Name required."}},
        {"renamed to a sibling's name", false, "Open", "", "", {"information", "Edit Item", kDuplicateOpen}},
        {"user item without an expression", true, "Run", "run", "",
         {"warning", "Add Menu Syntax Error", "Values expected: Expression empty."}},
        {"';' in a definition item's name", false, "Sa;ve", "", "", {"information", "Edit Item", noSplit}},
        {"'$' in a user item's name", true, "Run$", "run", "x", {"information", "Edit Item", noSplit}},
        {"';' in a user item's command", true, "Run", "a;b", "x", {"information", "Edit Item", noSplit}},
        {"'|' in a sub-menu's name", false, "Fi|le", "", "",
         {"information", "Edit Item", "A menu name cannot contain ';' or '|'."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sink.boxes.clear();
        calls.clear();
        editor.userItem = c.userItem;
        // Only the sub-menu row has a '|' in its name, so the name itself decides the flag and
        // Case needs no field for it.
        editor.subMenu = c.name.contains('|');
        QPointer<EditItemDialog> dialog = openEditItem("Save", c.userItem ? "run" : "", c.userItem ? "x" : "");
        type(dialog, "nameLineEdit", c.name);
        // For other items these two fields are disabled, and their rows leave both texts empty.
        if (c.userItem) {
            type(dialog, "commandLineEdit", c.command);
            type(dialog, "whenEnableLineEdit", c.when);
        }
        click(dialog, "okButton");
        EXPECT_TRUE(calls.empty());
        ASSERT_EQ(sink.boxes.size(), 1u);
        EXPECT_EQ(sink.boxes[0].kind, c.box.kind);
        EXPECT_EQ(sink.boxes[0].caption, c.box.caption);
        EXPECT_EQ(sink.boxes[0].text, c.box.text);
        flushDeletes();
        ASSERT_FALSE(dialog.isNull());
        EXPECT_TRUE(dialog->isVisible());
        dialog->reject();
    }
}

TEST_F(Dialogs, MenuNameHandsBackTheTextAsTyped) {
    // Blanks at the ends, an empty text and an "&" must all come back untouched: this dialog
    // neither trims a name nor requires one.
    for (const QString& typed : {QString("  New Menu "), QString(), QString("&Tools")}) {
        SCOPED_TRACE(typed.toStdString());
        calls.clear();
        QPointer<EnterTextDialog> dialog = new EnterTextDialog(editorWindow);
        dialog->setMessageSink(&sink);
        dialog->setUp(node(3), "Enter new menu name...", recorder(), 2);
        EXPECT_TRUE(child<QLineEdit>(dialog, "enterTextLineEdit")->text().isEmpty());
        QTest::keyClicks(child<QLineEdit>(dialog, "enterTextLineEdit"), typed);
        click(dialog, "enterTextOkButton");
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].target, node(3));
        EXPECT_EQ(calls[0].text, typed);
        EXPECT_EQ(calls[0].index, 2);
        flushDeletes();
        EXPECT_TRUE(dialog.isNull());
    }
    EXPECT_TRUE(sink.boxes.empty());

    // Alt+O is OK.
    calls.clear();
    auto* dialog = new EnterTextDialog(editorWindow);
    dialog->setUp(node(3), "Enter new menu name...", recorder(), -1);
    type(dialog, "enterTextLineEdit", "Extras");
    // Qt delivers shortcuts only in the active window, so the dialog is activated and awaited
    // before Alt+O is pressed.
    dialog->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
    child<QLineEdit>(dialog, "enterTextLineEdit")->setFocus();
    QTest::keyClick(child<QLineEdit>(dialog, "enterTextLineEdit"), Qt::Key_O, Qt::AltModifier);
    // A button's shortcut clicks it after a short animation.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !calls.empty(); }, 2000));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].text, "Extras");
}

TEST_F(Dialogs, MenuNameRefusesTheLogsSeparators) {
    for (const QString& typed : {QString("A;B"), QString("A|B")}) {
        SCOPED_TRACE(typed.toStdString());
        sink.boxes.clear();
        QPointer<EnterTextDialog> dialog = new EnterTextDialog(editorWindow);
        dialog->setMessageSink(&sink);
        dialog->setUp(node(3), "Enter new menu name...", recorder(), -1);
        type(dialog, "enterTextLineEdit", typed);
        click(dialog, "enterTextOkButton");
        // calls is not cleared in this loop: no pass may add to it, so a call from any earlier
        // pass would fail here as well.
        EXPECT_TRUE(calls.empty());
        ASSERT_EQ(sink.boxes.size(), 1u);
        EXPECT_EQ(sink.boxes[0].caption, "Menu Name");
        EXPECT_EQ(sink.boxes[0].text, "A menu name cannot contain ';' or '|'.");
        flushDeletes();
        ASSERT_FALSE(dialog.isNull());
        EXPECT_EQ(child<QLineEdit>(dialog, "enterTextLineEdit")->text(), typed);
        dialog->reject();
    }
}

// Adds a second recorder, because the rebind callback passes the code first and the target second
// and has no index.
class Rebind : public Dialogs {
protected:
    struct Bound {
        QString code;
        DirectoryListing* target;
    };
    std::vector<Bound> bound;
    // Returns a QPointer because the dialog deletes itself after a binding, a removal or a cancel.
    // The callback captures the fixture, so bound receives the result.
    QPointer<RebindDialog> open() {
        auto* dialog = new RebindDialog(editorWindow, "Change key binding");
        dialog->setUp(
            node(1), [this](const QString& code, DirectoryListing* target) { bound.push_back({code, target}); },
            "Press a key to assign to Open.");
        return dialog;
    }
};

TEST_F(Rebind, KeysWithTheirModifiersGiveTheirCodes) {
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        const char* code;
    };
    // The prefix order is Alt, Control, Shift, however the modifiers are listed: Z with all three
    // gives "ACSZ". Keypad and main minus share the name "NUM-", since keyName() looks only at the
    // key. Meta has no flag in the dialog, so Meta with A is plain "A".
    const std::vector<Case> cases = {
        {Qt::Key_F1, Qt::ControlModifier | Qt::ShiftModifier, "CSF1"},
        {Qt::Key_Delete, Qt::AltModifier, "ADEL"},
        {Qt::Key_Space, Qt::ShiftModifier, "S_SPACE"},
        {Qt::Key_Z, Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier, "ACSZ"},
        {Qt::Key_Escape, Qt::NoModifier, "ESC"},
        {Qt::Key_Tab, Qt::NoModifier, "TAB"},
        {Qt::Key_Backspace, Qt::NoModifier, "BACK"},
        {Qt::Key_Insert, Qt::ControlModifier, "CINS"},
        {Qt::Key_Home, Qt::NoModifier, "HOME"},
        {Qt::Key_End, Qt::NoModifier, "END"},
        {Qt::Key_Left, Qt::NoModifier, "LEFT"},
        {Qt::Key_Up, Qt::NoModifier, "UP"},
        {Qt::Key_Right, Qt::NoModifier, "RIGHT"},
        {Qt::Key_Down, Qt::NoModifier, "DOWN"},
        {Qt::Key_PageUp, Qt::NoModifier, "PGUP"},
        {Qt::Key_PageDown, Qt::NoModifier, "PGDN"},
        {Qt::Key_F12, Qt::NoModifier, "F12"},
        {Qt::Key_Asterisk, Qt::NoModifier, "NUM*"},
        {Qt::Key_Plus, Qt::KeypadModifier, "NUM+"},
        {Qt::Key_Minus, Qt::NoModifier, "NUM-"},
        {Qt::Key_Minus, Qt::KeypadModifier, "NUM-"},
        {Qt::Key_Period, Qt::NoModifier, "NUM."},
        {Qt::Key_Slash, Qt::NoModifier, "NUM/"},
        {Qt::Key_0, Qt::NoModifier, "0"},
        {Qt::Key_9, Qt::ControlModifier, "C9"},
        {Qt::Key_A, Qt::NoModifier, "A"},
        {Qt::Key_A, Qt::MetaModifier, "A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        bound.clear();
        QPointer<RebindDialog> dialog = open();
        // QTest first sends a press of each modifier key, then the key, then the releases. The
        // dialog depends on those presses, as it does not read the event's modifiers: for F1 with
        // Control and Shift they set m_control and m_shift, and bind() receives "CS" followed by
        // "F1". The releases arrive after the dialog has finished, when it still exists.
        QTest::keyClick(dialog.data(), c.key, c.modifiers);
        ASSERT_EQ(bound.size(), 1u);
        EXPECT_EQ(bound[0].code, c.code);
        EXPECT_EQ(bound[0].target, node(1));
        flushDeletes();
        EXPECT_TRUE(dialog.isNull());
    }
}

TEST_F(Rebind, KeysThatCannotBeBoundLeaveTheDialogOpen) {
    QPointer<RebindDialog> dialog = open();
    // Each of these ends with an empty keyName() or sets a modifier flag that its own release
    // clears. Space needs Shift, F13 lies past the F1 to F12 range, and Return is swallowed by the
    // dialog instead of pressing Cancel.
    for (Qt::Key key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter, Qt::Key_Backtab, Qt::Key_Pause, Qt::Key_Print,
                        Qt::Key_F13, Qt::Key_Comma, Qt::Key_Meta, Qt::Key_Shift, Qt::Key_Control, Qt::Key_Alt})
        QTest::keyClick(dialog.data(), key);
    // Control does not give Space a name, only Shift does. The release of Control clears its flag
    // again, so no "C" is carried over to the A pressed later.
    QTest::keyClick(dialog.data(), Qt::Key_Space, Qt::ControlModifier);
    EXPECT_TRUE(bound.empty());
    flushDeletes();
    ASSERT_FALSE(dialog.isNull());
    EXPECT_TRUE(dialog->isVisible());

    // Shift pressed and released before A: the flag follows the release.
    QTest::keyPress(dialog.data(), Qt::Key_Shift);
    QTest::keyRelease(dialog.data(), Qt::Key_Shift);
    QTest::keyClick(dialog.data(), Qt::Key_A);
    ASSERT_EQ(bound.size(), 1u);
    EXPECT_EQ(bound[0].code, "A");
}

TEST_F(Rebind, RemoveHandsBackNaAndCancelNothing) {
    QPointer<RebindDialog> dialog = open();
    click(dialog, "rebindRemoveButton");
    ASSERT_EQ(bound.size(), 1u);
    EXPECT_EQ(bound[0].code, "na");
    // The target is still the one from setUp() because bind() makes the call before finish()
    // clears it.
    EXPECT_EQ(bound[0].target, node(1));
    flushDeletes();
    EXPECT_TRUE(dialog.isNull());

    bound.clear();
    dialog = open();
    // Cancel goes through reject(), which finishes the dialog without touching the callback.
    click(dialog, "rebindCancelButton");
    EXPECT_TRUE(bound.empty());
    flushDeletes();
    EXPECT_TRUE(dialog.isNull());
}

TEST(DialogIcons, AreSixteenPixelArrowsWithAlpha) {
    // This test has no fixture to create the application, and a QPixmap needs one.
    app();
    // Both images are brought to the same format, so that their pixels and the whole images can be
    // compared.
    const QImage up = dialogIcon("upArrow").toImage().convertToFormat(QImage::Format_ARGB32);
    const QImage down = dialogIcon("downArrow").toImage().convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(up.size(), QSize(16, 16));
    ASSERT_EQ(down.size(), QSize(16, 16));
    EXPECT_TRUE(up.hasAlphaChannel());
    // An unknown name gives a null pixmap.
    EXPECT_TRUE(dialogIcon("sideways").isNull());
    // Counts a pixel only when its alpha is the full 255, so a partly transparent one is not
    // opaque.
    auto opaque = [](const QImage& image, int x, int y) { return qAlpha(image.pixel(x, y)) == 255; };
    // Up: a point at the top, wide at the bottom of the head, a stem of three.
    EXPECT_TRUE(opaque(up, 7, 1));
    EXPECT_FALSE(opaque(up, 6, 1));
    // Columns 1 to 13 make the head 13 pixels wide in row 7, centred on column 7 below the point.
    EXPECT_TRUE(opaque(up, 1, 7));
    EXPECT_TRUE(opaque(up, 13, 7));
    int stem = 0;
    for (int x = 0; x < 16; ++x)
        stem += opaque(up, x, 12);
    EXPECT_EQ(stem, 3);
    EXPECT_FALSE(opaque(up, 0, 15));
    // The down arrow is the up arrow flipped top to bottom: the point at (7, 1) moves to (7, 14).
    EXPECT_EQ(down, up.mirrored(false, true));
}

// Pictures of the dialogs for a person to look at, beside the tests' output.
TEST_F(Dialogs, ScreenshotsAreKept) {
    // Relative to the directory the tests run in. mkpath() also succeeds when the directory is
    // already there, so later runs write over the same pictures.
    QDir dir(QDir::current().filePath("tollish-dialog-screenshots"));
    ASSERT_TRUE(dir.mkpath("."));
    auto* add = openAddItem({"Main|Tools|A", "Main|Tools|B"});
    auto* addNew = openAddItem();
    click(addNew, "addItemAddNewRadioButton");
    type(addNew, "addItemNameTextEdit", "Run Script");
    // Set before the edit dialog opens, so that its picture shows the command and expression
    // fields enabled.
    editor.userItem = true;
    auto* edit = openEditItem("Run Script", "runscript", "!LiveMode");
    auto* name = new EnterTextDialog(editorWindow);
    name->setUp(node(0), "Enter new menu name...", recorder(), -1);
    auto* rebind = new RebindDialog(editorWindow);
    rebind->setUp(node(0), nullptr, "Press a key to assign to Open.");
    const std::vector<std::pair<QWidget*, const char*>> shots = {
        {add, "AddItemDialog-existing"}, {addNew, "AddItemDialog-new"}, {edit, "EditItemDialog"},
        {name, "EnterTextDialog"},       {rebind, "RebindDialog"}};
    for (const auto& [dialog, file] : shots) {
        // grab() paints the dialog into a pixmap, so it works without a real screen. The pixmap's
        // size is in device pixels and equals the dialog's at a pixel ratio of 1.
        const QPixmap picture = dialog->grab();
        EXPECT_EQ(picture.size(), dialog->size());
        EXPECT_TRUE(picture.save(dir.filePath(QString::fromLatin1(file) + ".png")));
    }
}

}  // namespace
