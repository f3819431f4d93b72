// The "Edit Menu System" dialog driven offscreen as a user would: rows
// clicked, buttons pressed, companion dialogs filled in; then the change
// log, the tree, the selection and the message boxes it showed.
#include "ToolbarModifier.h"

#include "AddItemDialog.h"
#include "EditItemDialog.h"
#include "EnterTextDialog.h"
#include "RebindDialog.h"
#include "TestApp.h"

#include <QDir>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

struct Box {
    QString kind, caption, text;
};

// Records every box; the questions get the answers set beforehand.
class RecordingSink : public MessageSink {
public:
    std::vector<Box> boxes;
    // Both answers start as consent, so a test sets one only when it wants a refusal.
    bool answerOk = true;
    bool answerYes = true;
    void information(QWidget*, const QString& caption, const QString& text) override {
        boxes.push_back({"information", caption, text});
    }
    void warning(QWidget*, const QString& caption, const QString& text) override {
        boxes.push_back({"warning", caption, text});
    }
    bool warningOkCancel(QWidget*, const QString& caption, const QString& text) override {
        // Recorded with the same kind as a plain warning; a test tells the two apart by caption
        // and text.
        boxes.push_back({"warning", caption, text});
        return answerOk;
    }
    bool question(QWidget*, const QString& caption, const QString& text) override {
        boxes.push_back({"question", caption, text});
        return answerYes;
    }
};

// The data is chosen for the tests below: Close holds CS so that another item can take it, Main's
// Help has a single item so that it can be emptied, and Help is also a top entry without children.
// Schematic-Context and Schematic-context differ in letter case only and are two separate top
// menus.
const QStringList kDefinition = {
    ";7;Main;&File;&Open",
    "CO;12;Main;&File;Save",
    "CS;13;Main;&File;Close",
    ";1;Main;&File;Exit",
    ";4;Main;Tools;A",
    ";5;Main;Tools;B",
    ";20;Main;Help;About",
    ";30;Schematic;Edit;Copy",
    ";31;Schematic-Context;Wire",
    ";32;Schematic-context;Part",
    ";3;Help",
};

// Each test gets a new dialog, already filled and shown. The sink and the topic list are members
// of the fixture and outlive the dialog, which TearDown deletes.
struct EditMenuSystem : QtFixture {
    void SetUp() override {
        dialog = new ToolbarModifier;
        // Set before the lists are opened, so a box raised while a saved log is replayed is
        // recorded too.
        dialog->setMessageSink(&sink);
        dialog->setHelpHandler([this](int topic) { helpTopics.push_back(topic); });
        open(kDefinition);
        dialog->show();
        view = dialog->findChild<QTreeWidget*>("toolbarListView");
        ASSERT_NE(view, nullptr);
    }
    void TearDown() override {
        // The QPointer is null if the dialog is already gone, and deleting null does nothing.
        delete dialog.data();
        // Objects released with deleteLater wait for an event loop, and none runs here; this call
        // destroys them before the next test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // The default saved log is a list with one empty string, which counts as no changes. A test
    // may call this again to start over with another log.
    void open(const QStringList& definition, const QStringList& saved = {QString()}) {
        dialog->setLists(definition, saved, {"Main;Main Menu"});
    }
    // Looks the node up afresh on each call, since edits move and replace nodes. After Ok or
    // Cancel the dialog has no tree, so neither this nor names() may be called then.
    DirectoryListing* at(const char* path) const { return dialog->menuTree()->findByPath(path); }
    QStringList names(const char* path) const { return at(path)->childNames(); }
    QStringList log() const { return dialog->getOutput(); }

    // Opens the row's ancestors and clicks it, as a user selects a row.
    void select(const char* path) {
        DirectoryListing* node = at(path);
        ASSERT_NE(node, nullptr) << path;
        // A row below a collapsed parent has no rectangle on screen, and the click would miss it.
        for (QTreeWidgetItem* up = node->row()->parent(); up; up = up->parent()) view->expandItem(up);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualItemRect(node->row()).center());
        // A fatal check in a helper leaves the helper only; the test goes on, but is marked as
        // failed.
        ASSERT_EQ(selected(), node->row()) << path;
    }
    void doubleClick(const char* path) {
        select(path);
        // The rectangle is read after select(), because opening the ancestors can shift the rows.
        const QPoint where = view->visualItemRect(at(path)->row()).center();
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, where);
    }
    QTreeWidgetItem* selected() const {
        const auto rows = view->selectedItems();
        return rows.isEmpty() ? nullptr : rows.first();
    }
    void click(const char* button) {
        auto* b = dialog->findChild<QPushButton*>(button);
        ASSERT_NE(b, nullptr) << button;
        QTest::mouseClick(b, Qt::LeftButton);
    }
    template <class T>
    T* companion() const {
        // Finds a dialog opened by the editor among its children. A closed one can still be a
        // child until its deferred deletion runs, so only a visible one counts. This relies on the
        // editor opening its dialogs without blocking, so that click() returns while they are
        // open.
        const auto all = dialog->findChildren<T*>();
        for (T* d : all)
            if (d->isVisible()) return d;
        return nullptr;
    }

    // Becomes null by itself when the dialog is destroyed, which TearDown relies on.
    QPointer<ToolbarModifier> dialog;
    QTreeWidget* view = nullptr;
    RecordingSink sink;
    std::vector<int> helpTopics;
};

struct ButtonForm {
    const char* name;
    QString text, shortcut, toolTip, whatsThis;
};

TEST_F(EditMenuSystem, FormHasItsNamesTextsShortcutsTipsAndLayout) {
    EXPECT_EQ(dialog->objectName(), "ToolbarModifier");
    EXPECT_EQ(dialog->windowTitle(), "Edit Menu System");
    EXPECT_FALSE(dialog->isModal());
    EXPECT_TRUE(dialog->isSizeGripEnabled());
    // Lower bounds, since the layout may need more room than the form's own size.
    EXPECT_GE(dialog->width(), 506);
    EXPECT_GE(dialog->height(), 523);

    // Where the text has an ampersand, the shortcut is Alt with the letter after it: "Remo&ve"
    // gives Alt+V. The two move buttons show an icon and no text, so their shortcuts cannot come
    // from it. The object names are part of the check and must be kept letter for letter.
    const ButtonForm buttons[] = {
        {"moveSelectionUp", "", "Alt+U", "Move item up", "Moves the selected item up one place in the menu structure"},
        {"moveSelectionDown", "", "Alt+D", "Move item down",
         "Moves the selected item down one place in the menu structure"},
        {"removeItem", "Remo&ve", "Alt+V", "Remove item",
         "Removes the selected menu item or sub-menu. Use <b>Add Item...</b> to restore the deleted item or items"},
        {"addSeperatorButton", "Add &Separator", "Alt+S", "Add a separator",
         "Adds a separator above the selected menu item"},
        {"addMenuButton", "Add &Menu...", "Alt+M", "Add a new menu",
         "Adds a new sub-menu above the selected item. Use <b>Add Item...</b> to add new items to the new sub-menu"},
        {"addItemButton", "Add &Item...", "Alt+I", "Add an item to the menu",
         "Adds a new item and places it above the selected menu item. The new item can either be a previously "
         "removed item or a new user defined item"},
        {"editItemButton", "&Edit Item...", "Alt+E", "Edit the selected item",
         "Edit the selected menu item's name, and if applicable command string and <i>when to enable</i> "
         "expression"},
        {"changeAcceleratorButton", "&Accelerator...", "Alt+A", "Define an accelerator key",
         "Change or add the accelerator key (also known as a <i>short-cut</i> or <i>hot key</i>) for the selected "
         "menu item"},
        {"resetButton", "&Reset", "Alt+R", "Reset the menu structure.",
         "Resets the menu to <i>factory settings</i>. That is restore the menu structure to the state it was in "
         "when the program was first installed"},
        {"okButton1", "&Ok", "Alt+O", "", ""},
        {"cancelButton1", "&Cancel", "Alt+C", "", ""},
        {"helpButton", "&Help", "Alt+H", "", ""},
    };
    for (const ButtonForm& f : buttons) {
        auto* b = dialog->findChild<QPushButton*>(f.name);
        ASSERT_NE(b, nullptr) << f.name;
        EXPECT_EQ(b->text(), f.text) << f.name;
        EXPECT_EQ(b->shortcut().toString(), f.shortcut) << f.name;
        EXPECT_EQ(b->toolTip(), f.toolTip) << f.name;
        EXPECT_EQ(b->whatsThis(), f.whatsThis) << f.name;
    }
    EXPECT_TRUE(dialog->findChild<QPushButton*>("okButton1")->isDefault());
    for (const char* name : {"moveSelectionUp", "moveSelectionDown"}) {
        const QIcon icon = dialog->findChild<QPushButton*>(name)->icon();
        ASSERT_FALSE(icon.isNull()) << name;
        // value(0) gives an invalid size when the icon has none, so the check fails instead of
        // reading past an empty list.
        EXPECT_EQ(icon.availableSizes().value(0), QSize(16, 16)) << name;
    }
    EXPECT_EQ(dialog->findChild<QLabel*>("textLabel2")->text(),
              "Hint: Use Add Item... to restore items deleted using Remove");

    EXPECT_EQ(view->headerItem()->text(0), "Menu Name");
    EXPECT_EQ(view->headerItem()->text(1), "Accelerator");
    EXPECT_FALSE(view->header()->sectionsClickable());
    EXPECT_TRUE(view->rootIsDecorated());
    EXPECT_FALSE(view->isSortingEnabled());

    // Grid: the list over two rows, the buttons beside it, the hint and the
    // closing buttons across.
    auto* grid = qobject_cast<QGridLayout*>(dialog->layout());
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->objectName(), "ToolbarModifierLayout");
    EXPECT_EQ(grid->contentsMargins(), QMargins(11, 11, 11, 11));
    EXPECT_EQ(grid->spacing(), 6);
    // Gives row, column, row span and column span of an item in the grid. A nested layout is a
    // layout item itself; a widget must first be turned into its item through
    // itemAt(indexOf(widget)).
    auto place = [&](QLayoutItem* item) {
        int r, c, rs, cs;
        grid->getItemPosition(grid->indexOf(item), &r, &c, &rs, &cs);
        return std::vector<int>{r, c, rs, cs};
    };
    auto* column = dialog->findChild<QLayout*>("layout3");
    auto* closing = dialog->findChild<QLayout*>("layout8");
    ASSERT_NE(column, nullptr);
    ASSERT_NE(closing, nullptr);
    // The list covers rows 0 and 1 while the button column takes row 0 only, so the cell below the
    // buttons stays free.
    EXPECT_EQ(place(grid->itemAt(grid->indexOf(view))), (std::vector<int>{0, 0, 2, 1}));
    EXPECT_EQ(place(column), (std::vector<int>{0, 1, 1, 1}));
    EXPECT_EQ(place(grid->itemAt(grid->indexOf(dialog->findChild<QLabel*>("textLabel2")))),
              (std::vector<int>{2, 0, 1, 2}));
    EXPECT_EQ(place(closing), (std::vector<int>{3, 0, 1, 2}));
    // Nine entries, one for each button from moveSelectionUp to resetButton, with no spacer among
    // them.
    EXPECT_EQ(column->count(), 9);
    EXPECT_EQ(column->itemAt(0)->widget()->objectName(), "moveSelectionUp");
    EXPECT_EQ(column->itemAt(8)->widget()->objectName(), "resetButton");
    EXPECT_EQ(closing->itemAt(1)->widget()->objectName(), "okButton1");
    EXPECT_EQ(closing->itemAt(3)->widget()->objectName(), "helpButton");
    for (QLayout* box : {column, closing}) {
        EXPECT_EQ(box->contentsMargins(), QMargins(0, 0, 0, 0));
        EXPECT_EQ(box->spacing(), 6);
    }

    const std::vector<QString> order = {"toolbarListView", "moveSelectionUp",    "moveSelectionDown",
                                        "removeItem",      "addSeperatorButton", "addMenuButton",
                                        "addItemButton",   "editItemButton",     "changeAcceleratorButton",
                                        "resetButton",     "okButton1",          "cancelButton1",
                                        "helpButton"};
    std::vector<QString> seen;
    QWidget* w = view;
    // The focus chain is a ring that also runs through widgets not listed above, so those are
    // skipped. The limit of 64 steps ends the walk when an expected widget is missing; the lists
    // then differ and the check fails.
    for (int steps = 0; steps < 64 && seen.size() < order.size(); ++steps, w = w->nextInFocusChain())
        if (std::find(order.begin(), order.end(), w->objectName()) != order.end()) seen.push_back(w->objectName());
    EXPECT_EQ(seen, order);
}

TEST_F(EditMenuSystem, ShowsTheTreeWithTheFirstTopRowSelected) {
    ASSERT_GE(view->topLevelItemCount(), 1);
    EXPECT_EQ(view->topLevelItem(0)->text(0), "Main Menu");
    // Opening selects the first top row, so the buttons have a row to work on before the user
    // clicks one.
    EXPECT_EQ(selected(), view->topLevelItem(0));
    EXPECT_EQ(at("Main|&File|Save")->row()->text(1), "Ctrl+O");
    EXPECT_TRUE(log().isEmpty());

    // A saved log is replayed without a box and stays the log.
    const QStringList saved = {"moveUp;x;Main|&File|Save", "addMenu;&Tools;Main|Help;2;Main|&Tools"};
    open(kDefinition, saved);
    EXPECT_EQ(names("Main|&File"), (QStringList{"Save", "&Open", "Close", "Exit"}));
    EXPECT_EQ(log(), QStringList{"moveUp;x;Main|&File|Save"});
    EXPECT_TRUE(sink.boxes.empty());
}

TEST_F(EditMenuSystem, WithNoRowSelectedTheEditingButtonsDoNothing) {
    // Undoes the selection made on opening. The loop leaves out Reset, Ok, Cancel and Help, which
    // do not act on a row.
    view->clearSelection();
    for (const char* b : {"moveSelectionUp", "moveSelectionDown", "removeItem", "addSeperatorButton", "addMenuButton",
                          "addItemButton", "editItemButton", "changeAcceleratorButton"})
        click(b);
    EXPECT_TRUE(log().isEmpty());
    EXPECT_TRUE(sink.boxes.empty());
    EXPECT_EQ(companion<QDialog>(), nullptr);
}

TEST_F(EditMenuSystem, MovesAndSeparatorsKeepTheRowSelected) {
    // Close starts at index 2, so two clicks bring it to the front and the third changes nothing
    // and logs nothing. One step down then gives &Open, Close, Save, Exit.
    select("Main|&File|Close");
    click("moveSelectionUp");
    click("moveSelectionUp");
    click("moveSelectionUp");  // already first: nothing
    EXPECT_EQ(names("Main|&File"), (QStringList{"Close", "&Open", "Save", "Exit"}));
    EXPECT_EQ(selected(), at("Main|&File|Close")->row());
    click("moveSelectionDown");
    EXPECT_EQ(selected(), at("Main|&File|Close")->row());

    select("Main|&File|Save");
    click("addSeperatorButton");
    // The separator takes index 2, the place of Save, and Save moves on to 3. The new separator
    // becomes the selected row, so the next click acts on it.
    EXPECT_EQ(names("Main|&File"), (QStringList{"&Open", "Close", "-", "Save", "Exit"}));
    EXPECT_EQ(selected(), at("Main|&File")->childAt(2)->row());
    // The separator moves by its index.
    click("moveSelectionUp");
    // A named item is logged with x and its full path. A separator is logged with its index before
    // the move and the path of its parent, because several separators may share the name "-". The
    // third click upwards has left no record.
    EXPECT_EQ(log(),
              (QStringList{"moveUp;x;Main|&File|Close", "moveUp;x;Main|&File|Close", "moveDown;x;Main|&File|Close",
                           "addSeperator;x;Main|&File|Save;Main|&File|-;2", "moveUp;2;Main|&File"}));
    EXPECT_EQ(selected(), at("Main|&File")->childAt(1)->row());

    // Not directly below a top menu.
    select("Main|Tools");
    click("addSeperatorButton");
    // Tools sits directly below Main, so nothing is added and the five records remain.
    EXPECT_EQ(log().size(), 5);
}

TEST_F(EditMenuSystem, RemoveSelectsTheNextRowOrTheOneAbove) {
    select("Main|&File|&Open");
    click("removeItem");
    EXPECT_TRUE(sink.boxes.empty());
    // With a row after the removed one, the selection goes there: Save follows &Open. Exit is the
    // last row, so there the selection goes to Close above it.
    EXPECT_EQ(selected(), at("Main|&File|Save")->row());
    select("Main|&File|Exit");
    click("removeItem");
    EXPECT_EQ(selected(), at("Main|&File|Close")->row());
    EXPECT_EQ(log(), (QStringList{"remove;x;Main|&File|&Open", "remove;x;Main|&File|Exit"}));

    // The only row of a sub-menu: the sub-menu's own row, which then shows
    // its empty row.
    select("Main|Help|About");
    click("removeItem");
    EXPECT_EQ(selected(), at("Main|Help")->row());
    // The path ending in a bar finds the placeholder, the child with the empty name, and it
    // accounts for the one row counted next.
    ASSERT_NE(at("Main|Help|"), nullptr);
    EXPECT_EQ(at("Main|Help")->row()->childCount(), 1);

    // A top menu cannot be removed.
    select("Help");
    click("removeItem");
    // The three records are those of &Open, Exit and About; the click on the top entry Help has
    // added none.
    EXPECT_EQ(log().size(), 3);
}

TEST_F(EditMenuSystem, RemovingASubMenuAsksFirst) {
    const QString question =
        "You have selected multiple items to delete. These can only\nlater be restored individually or by using "
        "'Reset' to restore\nthe entire menu system to 'factory settings'\n\nPress 'Ok' if you are sure you wish to "
        "delete these items";
    // The refusal comes first, so that the same row can be removed afterwards: it must leave tree,
    // log and selection as they were.
    sink.answerOk = false;
    select("Main|Tools");
    click("removeItem");
    ASSERT_EQ(sink.boxes.size(), 1u);
    EXPECT_EQ(sink.boxes[0].kind, "warning");
    EXPECT_EQ(sink.boxes[0].caption, "Removing Item");
    EXPECT_EQ(sink.boxes[0].text, question);
    EXPECT_EQ(names("Main"), (QStringList{"&File", "Tools", "Help"}));
    EXPECT_TRUE(log().isEmpty());
    EXPECT_EQ(selected(), at("Main|Tools")->row());

    sink.answerOk = true;
    // Tools is still selected after the refusal, so the button is pressed again without a new
    // click on the row.
    click("removeItem");
    EXPECT_EQ(names("Main"), (QStringList{"&File", "Help"}));
    // The sub-menu is one record in the log, while its two items are kept one by one as path;id,
    // the form from which each can be restored on its own.
    EXPECT_EQ(log(), QStringList{"remove;x;Main|Tools"});
    EXPECT_EQ(selected(), at("Main|Help")->row());
    EXPECT_EQ(dialog->editor().removedItems()[0], (QStringList{"Main|Tools|A;4", "Main|Tools|B;5"}));
}

TEST_F(EditMenuSystem, AddMenuAsksForANameBelowATopMenuOnly) {
    // A new menu goes above the selected row, and above a top menu there is no place for one.
    select("Main");
    click("addMenuButton");
    ASSERT_EQ(sink.boxes.size(), 1u);
    EXPECT_EQ(sink.boxes[0].caption, "Can't Add Menu");
    EXPECT_EQ(sink.boxes[0].text,
              "You cannot add a menu at the currently selected location.\nSelected the item immediately below your "
              "desired location\nfor the new menu");
    EXPECT_EQ(companion<EnterTextDialog>(), nullptr);

    select("Main|Tools");
    click("addMenuButton");
    // Held in a QPointer because the dialog is destroyed after Ok. The pointer becomes null only
    // once the deferred deletion is carried out, which the call below forces.
    QPointer<EnterTextDialog> name = companion<EnterTextDialog>();
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->objectName(), "New menu name");
    EXPECT_TRUE(name->isModal());
    EXPECT_EQ(name->findChild<QLabel*>("enterTextLabel")->text(), "Enter new menu name...");
    QTest::keyClicks(name->findChild<QLineEdit*>("enterTextLineEdit"), "&Extra");
    QTest::mouseClick(name->findChild<QPushButton*>("enterTextOkButton"), Qt::LeftButton);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(name.isNull());
    EXPECT_EQ(names("Main"), (QStringList{"&File", "&Extra", "Tools", "Help"}));
    // The record holds the name, the row it was placed above, the index and the new path. &Extra
    // takes index 1 from Tools.
    EXPECT_EQ(log(), QStringList{"addMenu;&Extra;Main|Tools;1;Main|&Extra"});
    EXPECT_EQ(selected(), at("Main|&Extra")->row());
}

// One row to select, with the box expected when Add Item is refused there.
struct AddItemPlace {
    const char* selected;
    const char* caption;  // null: the Add Item dialog opens
    const char* text;
};

TEST_F(EditMenuSystem, AddItemOpensOnlyInsideASubMenuOrAContextMenu) {
    // Refused are a top menu and a row directly below an ordinary one. Directly below a context
    // menu items are allowed, and here the letter case of the ending counts: Wire below
    // Schematic-Context opens the dialog, Part below Schematic-context does not.
    const AddItemPlace places[] = {
        {"Main", "Cannot Add Items", "You can only add menu items to a sub-menu"},
        {"Schematic|Edit", "Cannot Add Items to Top Level",
         "You cannot add menu items to the top level of a main menu"},
        {"Schematic-context|Part", "Cannot Add Items to Top Level",
         "You cannot add menu items to the top level of a main menu"},
        {"Schematic-Context|Wire", nullptr, nullptr},
        {"Main|Tools|A", nullptr, nullptr},
    };
    for (const AddItemPlace& p : places) {
        // Emptied for each place, so that the count of boxes belongs to this click alone.
        sink.boxes.clear();
        select(p.selected);
        click("addItemButton");
        AddItemDialog* add = companion<AddItemDialog>();
        if (p.caption) {
            ASSERT_EQ(sink.boxes.size(), 1u) << p.selected;
            EXPECT_EQ(sink.boxes[0].kind, "information");
            EXPECT_EQ(sink.boxes[0].caption, p.caption) << p.selected;
            EXPECT_EQ(sink.boxes[0].text, p.text) << p.selected;
            EXPECT_EQ(add, nullptr) << p.selected;
        } else {
            EXPECT_TRUE(sink.boxes.empty()) << p.selected;
            ASSERT_NE(add, nullptr) << p.selected;
            EXPECT_EQ(add->objectName(), "Add item");
            EXPECT_TRUE(add->isModal());
            // The dialog is modal, so it is cancelled and destroyed before the next place is
            // tried.
            QTest::mouseClick(add->findChild<QPushButton*>("addItemCancelButton"), Qt::LeftButton);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
    // Neither the refusals nor the cancelled dialogs may leave a record.
    EXPECT_TRUE(log().isEmpty());
}

TEST_F(EditMenuSystem, AddItemRestoresARemovedItemWithItsId) {
    select("Main|Tools|A");
    click("removeItem");
    select("Main|&File|Exit");
    click("removeItem");
    // Removing Exit has moved the selection to Close, so B is selected again; the restored item
    // goes above it.
    select("Main|Tools|B");
    click("addItemButton");
    AddItemDialog* add = companion<AddItemDialog>();
    ASSERT_NE(add, nullptr);
    auto* list = add->findChild<QListWidget*>("addItemListBox");
    // Both removed items are offered, whichever sub-menu they came from. The list does not follow
    // the order of removal: Exit was removed second and stands first.
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->item(0)->text(), "Main|&File|Exit");
    EXPECT_EQ(list->item(1)->text(), "Main|Tools|A");
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(1)).center());
    QTest::mouseClick(add->findChild<QPushButton*>("addItemOkButton"), Qt::LeftButton);
    EXPECT_EQ(names("Main|Tools"), (QStringList{"A", "B"}));
    EXPECT_EQ(at("Main|Tools|A")->id(), 4);
    // The record holds the item's former path, the row it goes above, its id 4, its index 0 and
    // its new path, here equal to the former one.
    EXPECT_EQ(log().last(), "addItem;Main|Tools|A;Main|Tools|B;4;0;Main|Tools|A");
    // A restored item leaves the store, so it cannot be offered twice; Exit stays there with its
    // id 1.
    EXPECT_EQ(dialog->editor().removedItems()[0], QStringList{"Main|&File|Exit;1"});
}

TEST_F(EditMenuSystem, EditItemRefusesSeparatorsAndTopMenusAndRenamesItems) {
    select("Main|&File|Save");
    click("addSeperatorButton");
    // The new separator is already selected, so this click tries to edit it.
    click("editItemButton");
    select("Help");
    click("editItemButton");
    ASSERT_EQ(sink.boxes.size(), 2u);
    EXPECT_EQ(sink.boxes[0].caption, "Edit item");
    EXPECT_EQ(sink.boxes[0].text, "Cannot edit a seperator.");
    EXPECT_EQ(sink.boxes[1].caption, "Edit item");
    EXPECT_EQ(sink.boxes[1].text, "Cannot edit a top level menu.");
    EXPECT_EQ(companion<EditItemDialog>(), nullptr);

    select("Main|&File|&Open");
    click("editItemButton");
    EditItemDialog* edit = companion<EditItemDialog>();
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->objectName(), "Edit Item");
    auto* name = edit->findChild<QLineEdit*>("nameLineEdit");
    EXPECT_EQ(name->text(), "&Open");
    // &Open comes from the definition, so only its name can be changed; the fields for the command
    // and the enabling expression are locked.
    EXPECT_FALSE(edit->findChild<QLineEdit*>("commandLineEdit")->isEnabled());
    EXPECT_FALSE(edit->findChild<QLineEdit*>("whenEnableLineEdit")->isEnabled());
    name->clear();
    QTest::keyClicks(name, "&Load");
    QTest::mouseClick(edit->findChild<QPushButton*>("okButton"), Qt::LeftButton);
    // The item is now found under its new name, and its row shows the new text. The record names
    // the old path before the new one, as a replay still has to find the item under the old.
    EXPECT_EQ(at("Main|&File|&Load")->row()->text(0), "&Load");
    EXPECT_EQ(log().last(), "editItem;&Load;Main|&File|&Open;terminallisting;Main|&File|&Load;0");
}

TEST_F(EditMenuSystem, AcceleratorOpensTheRebindDialogForItemsOnly) {
    // A double click on an item acts like the accelerator button; on a sub-menu it opens no
    // dialog.
    doubleClick("Main|&File");
    EXPECT_EQ(companion<RebindDialog>(), nullptr);
    select("Main|&File|Save");
    click("addSeperatorButton");
    click("changeAcceleratorButton");  // the separator
    EXPECT_EQ(companion<RebindDialog>(), nullptr);

    doubleClick("Main|&File|&Open");
    QPointer<RebindDialog> rebind = companion<RebindDialog>();
    ASSERT_NE(rebind, nullptr);
    EXPECT_EQ(rebind->objectName(), "Change key binding");
    EXPECT_TRUE(rebind->isModal());
    // The label shows the name without its ampersand.
    EXPECT_EQ(rebind->findChild<QLabel*>("rebindLabel")->text(), "Press a key to assign to Open.");
    // One key press is the whole answer: the dialog takes it, applies it and closes, with no
    // button to press. Ctrl and Shift with F1 are stored as CSF1 and shown as Ctrl+Shift+F1.
    QTest::keyClick(rebind.data(), Qt::Key_F1, Qt::ControlModifier | Qt::ShiftModifier);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(rebind.isNull());
    EXPECT_EQ(at("Main|&File|&Open")->row()->text(1), "Ctrl+Shift+F1");
    EXPECT_EQ(log().last(), "updateAccelerator;CSF1;Main|&File|&Open");

    // Taking Close's key from it says so through the dialog's sink.
    select("Main|&File|Exit");
    click("changeAcceleratorButton");
    rebind = companion<RebindDialog>();
    ASSERT_NE(rebind, nullptr);
    QTest::keyClick(rebind.data(), Qt::Key_S, Qt::ControlModifier);
    // Ctrl+S is the key of Close. The log first gives CS to Exit, then sets Close to "na", so a
    // replay ends with one owner of the key. The box is a warning about the item being bound.
    EXPECT_EQ(log().mid(log().size() - 2),
              (QStringList{"updateAccelerator;CS;Main|&File|Exit", "updateAccelerator;na;Main|&File|Close"}));
    ASSERT_EQ(sink.boxes.size(), 1u);
    EXPECT_EQ(sink.boxes[0].caption, "Warning - binding Exit");
}

TEST_F(EditMenuSystem, ResetAnsweredNoKeepsEverythingAndYesStartsAgain) {
    // The session starts with a saved record and adds one of its own, so the test can see that a
    // reset drops both kinds.
    open(kDefinition, {"moveUp;x;Main|&File|Save"});
    select("Main|Tools|A");
    click("removeItem");
    sink.answerYes = false;
    click("resetButton");
    ASSERT_EQ(sink.boxes.size(), 1u);
    EXPECT_EQ(sink.boxes[0].kind, "question");
    EXPECT_EQ(sink.boxes[0].caption, "Reset");
    EXPECT_EQ(sink.boxes[0].text, "Revert back to original settings? All changes will be lost.");
    // After No, the saved record and the new one are still there, in that order.
    EXPECT_EQ(log(), (QStringList{"moveUp;x;Main|&File|Save", "remove;x;Main|Tools|A"}));

    sink.answerYes = true;
    click("resetButton");
    // The order is that of the definition: &Open is first again, so the saved move is undone as
    // well as the removal of A.
    EXPECT_EQ(names("Main|&File"), (QStringList{"&Open", "Save", "Close", "Exit"}));
    EXPECT_EQ(names("Main|Tools"), (QStringList{"A", "B"}));
    // A is back in the tree, so it must no longer be offered as removed.
    EXPECT_TRUE(dialog->editor().removedItems()[0].isEmpty());
    EXPECT_EQ(selected(), view->topLevelItem(0));
    click("okButton1");
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    // The log can still be read after the dialog has closed, although tree and rows are gone; the
    // caller collects the result at this point.
    EXPECT_TRUE(log().isEmpty());
    EXPECT_EQ(dialog->menuTree(), nullptr);
    EXPECT_EQ(view->topLevelItemCount(), 0);
}

TEST_F(EditMenuSystem, CancelPutsTheSavedLogBack) {
    open(kDefinition, {"moveUp;x;Main|&File|Save"});
    select("Main|Tools|A");
    click("removeItem");
    click("cancelButton1");
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    // The removal made in this session is dropped, but the result is the log the dialog was opened
    // with, not an empty one, which would mean a reset.
    EXPECT_EQ(log(), QStringList{"moveUp;x;Main|&File|Save"});
    EXPECT_EQ(dialog->menuTree(), nullptr);
}

TEST_F(EditMenuSystem, HelpAsksForItsTopic) {
    click("helpButton");
    // The topic number reaches the handler set in SetUp, so no help viewer is needed here.
    EXPECT_EQ(helpTopics, std::vector<int>{2180});
    dialog->hideHelpButton();
    EXPECT_TRUE(dialog->findChild<QPushButton*>("helpButton")->isHidden());
}

TEST_F(EditMenuSystem, ShortcutsPressTheirButtons) {
    dialog->activateWindow();
    // Qt delivers shortcuts in the active window only, so the key presses below would do nothing
    // without this wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.data()));
    // A shortcut presses its button and lets it go a moment later: wait for
    // what the button does.
    auto press = [&](Qt::Key key, const std::function<bool()>& done) {
        // The key goes to the widget that has the focus, as from a keyboard, and not to the
        // button.
        QTest::keyClick(QApplication::focusWidget(), key, Qt::AltModifier);
        // Waits in steps of 10 ms, at most about five seconds, and stops as soon as the effect
        // shows. On a timeout the checks after it fail.
        for (int i = 0; i < 500 && !done(); ++i) QTest::qWait(10);
    };
    select("Main|&File|Save");
    // Alt+S puts a separator above Save at index 1 and selects it, so Alt+U then moves the
    // separator and is logged with index 1. Each press waits for its record, since the second
    // depends on the selection left by the first.
    press(Qt::Key_S, [&] { return log().size() == 1; });
    press(Qt::Key_U, [&] { return log().size() == 2; });
    EXPECT_EQ(log(), (QStringList{"addSeperator;x;Main|&File|Save;Main|&File|-;1", "moveUp;1;Main|&File"}));
    press(Qt::Key_O, [&] { return !dialog->isVisible(); });
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
}

// Pictures of the editor and the four dialogs it opens, for a person to
// look at, in the build folder.
TEST_F(EditMenuSystem, ScreenshotsAreKept) {
    QDir dir(QDir::current().filePath("tollish-editor-screenshots"));
    // Creates the folder itself, and succeeds as well when it is there from an earlier run.
    ASSERT_TRUE(dir.mkpath("."));
    select("Main|Tools|A");
    // Gives the Add Item dialog a removed item to show; with nothing removed its list would have
    // no such entry.
    click("removeItem");
    view->expandAll();
    select("Main|&File|Save");
    auto save = [&](QWidget* w, const char* file) {
        ASSERT_NE(w, nullptr) << file;
        const QPixmap picture = w->grab();
        // The sizes agree at a device pixel ratio of 1; on a scaled screen grab() gives a picture
        // with more pixels than the widget's size.
        EXPECT_EQ(picture.size(), w->size()) << file;
        EXPECT_TRUE(picture.save(dir.filePath(QString::fromLatin1(file) + ".png"))) << file;
    };
    save(dialog, "ToolbarModifier");
    // Rejecting works for each of the four dialogs, whatever buttons it has, and leaves the tree
    // unchanged for the next picture. The deferred deletion then runs at once.
    auto closeIt = [](QDialog* d) {
        d->reject();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };
    click("addItemButton");
    save(companion<AddItemDialog>(), "AddItemDialog");
    closeIt(companion<AddItemDialog>());
    click("editItemButton");
    save(companion<EditItemDialog>(), "EditItemDialog");
    closeIt(companion<EditItemDialog>());
    // Adding a menu needs a row below a top menu; Tools is one, as in the test of the name dialog.
    select("Main|Tools");
    click("addMenuButton");
    save(companion<EnterTextDialog>(), "EnterTextDialog");
    closeIt(companion<EnterTextDialog>());
    select("Main|&File|Save");
    click("changeAcceleratorButton");
    save(companion<RebindDialog>(), "RebindDialog");
    closeIt(companion<RebindDialog>());
}

}  // namespace
