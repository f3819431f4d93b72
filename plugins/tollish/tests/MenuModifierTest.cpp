// MenuModifier as a script calls it through the script-plug-in loader, in a
// process with a widget application: the "Edit Menu System" dialog comes up
// modal, a user works in it (rows clicked, buttons pressed, keys typed,
// message boxes answered) and the script gets the change log back.
#include "TestApp.h"

#include "platform/brismol/MessageHandler.h"
#include "platform/brismol/Paths.h"
#include "platform/frandel/Qrl.h"
#include "platform/frandel/Udf.h"
#include "platform/gorlith/FuncDef.h"

#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <functional>
#include <string>
#include <vector>

namespace {

// Joins all the text the engine emits into one string and ignores the number that comes with it.
// An empty string then means that nothing was reported.
struct CaptureHandler : MessageHandler {
    std::string all;
    void emitText(int, const char* text) override { all += text; }
};

using Strings = std::vector<std::string>;

// The fields are split by bars here, while the definition in MenuEditorTest uses semicolons. The
// order is the same: key code, id, then the names from the top node down. The display names and
// the log records keep their semicolons.
const Strings kDefinition = {"|7|Main|File|Open", "CO|12|Main|File|Save", "CS|13|Main|File|Close", "|3|Help"};
const Strings kDisplayNames = {"Main;Main Menu"};

void loadScripts() {
    // The static's initializer runs once in the process, so the scripts are loaded on the first
    // call and later calls do nothing.
    static const bool loaded = [] {
        CaptureHandler mh;
        qrl_LoadScriptPlugins("scripts", &mh);
        EXPECT_EQ(mh.all, "");
        return true;
    }();
    (void)loaded;
}

// The host's help services as a test sets them.
struct Help {
    // The callbacks are plain function pointers without an object, so what they read and write has
    // to be static. It lasts from one test to the next and must be set again by a test that uses
    // it.
    static inline bool available = false;
    static inline std::vector<std::string> shown;
    static int32_t show(const char* kind, const char* topic, int32_t flags) {
        // One line for each call, such as "context 2180 0": the kind, the topic and the flags.
        shown.push_back(std::string(kind) + " " + topic + " " + std::to_string(flags));
        return 0;
    }
    static int32_t isAvailable() { return available ? 1 : 0; }
};

void assignCallbacks(bool withHelp) {
    // Opens the plug-in by its full path to reach its entry point. If it is already loaded, dlopen
    // returns the same library, so the table goes to the copy the engine calls.
    void* handle = dlopen((sp_GetExePath().str() + "/scripts/tollish.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    // A failed ASSERT returns from this helper only. The test that called it goes on.
    ASSERT_NE(handle, nullptr) << dlerror();
    auto assign = reinterpret_cast<UdfAssignCallbacksFn>(dlsym(handle, "udf_AssignCallbacks"));
    ASSERT_NE(assign, nullptr);
    // Starts with all pointers null, which is how the plug-in is told that the host has no help.
    UdfHostCallbacks table{};
    if (withHelp) {
        table.showHelp = Help::show;
        table.helpAvailable = Help::isAvailable;
    }
    assign(&table);
    // Gives back only the reference taken above. The table stays in effect as long as something
    // else keeps the library loaded, so the help callbacks are of use only after the scripts have
    // been loaded.
    dlclose(handle);
}

// The kind tells a cancelled editor (Empty) from one closed with Ok (Strings). The records alone
// would not show why there are none.
struct Outcome {
    FuncResult::Kind kind;
    Strings records;
};

// Calls MenuModifier; `user` works in the editor once it is up and should
// close it. An editor left open is cancelled, so a broken test cannot hang.
Outcome runMenuModifier(const Strings& definition, const Strings& saved, const std::function<void(QDialog*)>& user,
                        bool fourthArgument = false) {
    loadScripts();
    // The call below blocks in the editor's own event loop, so the user's part has to be queued
    // first. The timer fires inside that loop, while the locals captured by reference still exist.
    QTimer::singleShot(0, [&] {
        auto* editor = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        EXPECT_NE(editor, nullptr);
        // Without a dialog there is nothing to work in, and the failure is already noted.
        if (!editor) return;
        user(editor);
        if (editor->isVisible()) editor->reject();
    });
    FuncArgs args;
    // The order of the lists is the function's interface: definition, saved log, display names.
    args.addStrings(definition);
    args.addStrings(saved);
    args.addStrings(kDisplayNames);
    if (fourthArgument) args.addStrings({"unused"});
    FuncResult result;
    CaptureHandler mh;
    EXPECT_EQ(vec_CallFunction("MenuModifier", args, result, mh), 0) << mh.all;
    // Objects given to deleteLater wait for an event loop, and none runs between two calls here.
    // Handling those events now keeps the widgets of one run out of the next.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    Outcome outcome{result.kind(), {}};
    for (int i = 0; i < result.size(); ++i) outcome.records.push_back(result.stringAt(i));
    return outcome;
}

QPushButton* button(QWidget* dialog, const QString& text) {
    // The companion dialogs are children of the editor, so the search finds their buttons too.
    // Comparing the window keeps "&Ok" of the editor apart from "&Ok" of the Add Item dialog. The
    // text must include the ampersand.
    for (QPushButton* b : dialog->findChildren<QPushButton*>())
        if (b->text() == text && b->window() == dialog) return b;
    ADD_FAILURE() << "no button " << text.toStdString();
    return nullptr;
}

void press(QWidget* dialog, const QString& text) {
    // A missing button has already been reported, and skipping the click lets the test go on to
    // close the dialogs.
    if (QPushButton* b = button(dialog, text)) QTest::mouseClick(b, Qt::LeftButton);
}

// Clicks the row that the names lead to from a top row, opening the rows
// above it as a user does.
void selectRow(QDialog* editor, const QStringList& names) {
    auto* view = editor->findChild<QTreeWidget*>();
    ASSERT_NE(view, nullptr);
    QTreeWidgetItem* row = nullptr;
    // Each name is looked for among the children of the row found before it, starting with the top
    // rows, and the first match is taken. The names are the texts shown, so the path starts with
    // "Main Menu" and not with Main. The list must not be empty.
    for (const QString& name : names) {
        QTreeWidgetItem* next = nullptr;
        const int n = row ? row->childCount() : view->topLevelItemCount();
        for (int i = 0; i < n && !next; ++i) {
            QTreeWidgetItem* candidate = row ? row->child(i) : view->topLevelItem(i);
            if (candidate->text(0) == name) next = candidate;
        }
        ASSERT_NE(next, nullptr) << name.toStdString();
        // A row below a closed parent has no place on the screen, so there would be nothing to
        // click.
        if (row) view->expandItem(row);
        row = next;
    }
    // The rectangle is given in the viewport's coordinates, so the click goes to the viewport and
    // not to the tree widget itself.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualItemRect(row).center());
    // Makes sure that the click landed, since the buttons pressed next act on the current row.
    ASSERT_EQ(view->currentItem(), row);
}

// A companion dialog of the editor, shown without blocking.
QDialog* companion(QDialog* editor, const char* objectName) {
    // Looks for the object name, which can differ from the title: "Change key binding" has the
    // title "Rebind Key".
    auto* dialog = editor->findChild<QDialog*>(QString::fromLatin1(objectName));
    EXPECT_TRUE(dialog && dialog->isVisible()) << objectName;
    // A dialog that exists but is hidden counts as missing. Callers have to check for null.
    return dialog && dialog->isVisible() ? dialog : nullptr;
}

// Answers the next message box, which the call after this blocks in.
void answerNextBox(QString* text, QMessageBox::StandardButton answer) {
    // Has to be called before the click that brings up the box, because that click does not return
    // until the box is answered. The copies are needed since this function has ended by the time
    // the timer fires; the string behind the pointer must still exist then.
    QTimer::singleShot(0, [=] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        *text = box->text();
        // The click closes the box and so lets the blocked call go on.
        box->button(answer)->click();
    });
}

struct MenuModifierThroughTheEngine : QtFixture {
    // Each test starts with a host that offers no help, whatever the test before it had set.
    void SetUp() override { assignCallbacks(false); }
};

TEST_F(MenuModifierThroughTheEngine, OpensTheEditorAndHandsBackItsLog) {
    // A fourth argument is accepted and makes no difference to the dialog or the result.
    for (bool fourth : {false, true}) {
        const Outcome out = runMenuModifier(
            kDefinition, {""},
            [](QDialog* editor) {
                EXPECT_EQ(editor->windowTitle(), "Edit Menu System");
                auto* view = editor->findChild<QTreeWidget*>("toolbarListView");
                ASSERT_NE(view, nullptr);
                ASSERT_EQ(view->topLevelItemCount(), 2);
                EXPECT_EQ(view->topLevelItem(0)->text(0), "Main Menu");
                EXPECT_EQ(view->topLevelItem(1)->text(0), "Help");
                selectRow(editor, {"Main Menu", "File", "Save"});
                EXPECT_EQ(view->currentItem()->text(1), "Ctrl+O");
                press(editor, "Add &Separator");
                press(editor, "&Ok");
            },
            fourth);
        EXPECT_EQ(out.kind, FuncResult::Strings) << fourth;
        // The row clicked reads "Main Menu", but the record uses the node's own name, Main.
        EXPECT_EQ(out.records, Strings{"addSeperator;x;Main|File|Save;Main|File|-;1"}) << fourth;
    }
}

TEST_F(MenuModifierThroughTheEngine, ASavedLogIsReplayedAndComesBackOnOk) {
    // The first record puts Save above Open, so the row of Open is expected at index 1. The second
    // gives Open a new key, shown as "Ctrl+Shift+F1".
    const Strings saved = {"moveUp;x;Main|File|Save", "updateAccelerator;CSF1;Main|File|Open"};
    const Outcome out = runMenuModifier(kDefinition, saved, [](QDialog* editor) {
        auto* view = editor->findChild<QTreeWidget*>("toolbarListView");
        selectRow(editor, {"Main Menu", "File", "Open"});
        EXPECT_EQ(view->currentItem()->parent()->indexOfChild(view->currentItem()), 1);
        EXPECT_EQ(view->currentItem()->text(1), "Ctrl+Shift+F1");
        press(editor, "&Ok");
    });
    // The user changed nothing, so the replayed records come back in the same order and wording.
    EXPECT_EQ(out.records, saved);
}

TEST_F(MenuModifierThroughTheEngine, CancelAndClosingGiveNoResult) {
    const std::function<void(QDialog*)> closes[] = {
        [](QDialog* editor) { press(editor, "&Cancel"); },
        [](QDialog* editor) { QTest::keyClick(editor, Qt::Key_Escape); },
    };
    for (const auto& close : closes) {
        // There is both a replayed record and a fresh edit when the editor closes. Neither comes
        // back, so a script has to keep its own saved log when the result is empty.
        const Outcome out = runMenuModifier(kDefinition, {"moveUp;x;Main|File|Save"}, [&](QDialog* editor) {
            selectRow(editor, {"Main Menu", "File", "Close"});
            press(editor, "Remo&ve");
            close(editor);
        });
        EXPECT_EQ(out.kind, FuncResult::Empty);
    }
}

TEST_F(MenuModifierThroughTheEngine, ResetThenOkGivesOneEmptyText) {
    // Without edits the log is empty too, and comes back the same way.
    EXPECT_EQ(runMenuModifier(kDefinition, {""}, [](QDialog* editor) { press(editor, "&Ok"); }).records, Strings{""});

    QString question;
    // The replayed move and the removal below are both gone after the reset: it goes back to the
    // definition, not to the state in which the editor opened.
    const Outcome out = runMenuModifier(kDefinition, {"moveUp;x;Main|File|Save"}, [&](QDialog* editor) {
        selectRow(editor, {"Main Menu", "File", "Close"});
        press(editor, "Remo&ve");
        // Queued before Reset is pressed, because the press blocks until the question is answered.
        answerNextBox(&question, QMessageBox::Yes);
        press(editor, "&Reset");
        // The row can be found again only if the reset brought Close back.
        selectRow(editor, {"Main Menu", "File", "Close"});
        auto* view = editor->findChild<QTreeWidget*>("toolbarListView");
        EXPECT_EQ(view->currentItem()->parent()->indexOfChild(view->currentItem()), 2);
        press(editor, "&Ok");
    });
    EXPECT_EQ(question, "Revert back to original settings? All changes will be lost.");
    EXPECT_EQ(out.kind, FuncResult::Strings);
    // Ok with an empty log gives one empty text and not an empty result. That is the same form in
    // which "no saved log" is passed in, so a script can store it and hand it back.
    EXPECT_EQ(out.records, Strings{""});
}

struct KeyCase {
    const char* what;
    // Runs with the rebind dialog as its target. A single empty text in the records below means
    // that no key was bound.
    std::function<void(QWidget*)> keys;
    Strings records;
};

TEST_F(MenuModifierThroughTheEngine, RebindingTakesTheKeyWithItsModifiers) {
    // The letters C, A and S in front stand for Control, Alt and Shift, followed by the key:
    // Control+Shift+F1 gives "CSF1" and Alt+Delete gives "ADEL". Without a modifier the code is
    // the key alone, so the "A" in the last case is the A key and not Alt.
    const KeyCase cases[] = {
        {"Control+Shift+F1",
         [](QWidget* d) { QTest::keyClick(d, Qt::Key_F1, Qt::ControlModifier | Qt::ShiftModifier); },
         {"updateAccelerator;CSF1;Main|File|Open"}},
        {"Alt+Delete",
         [](QWidget* d) { QTest::keyClick(d, Qt::Key_Delete, Qt::AltModifier); },
         {"updateAccelerator;ADEL;Main|File|Open"}},
        {"Shift+Space",
         [](QWidget* d) { QTest::keyClick(d, Qt::Key_Space, Qt::ShiftModifier); },
         {"updateAccelerator;S_SPACE;Main|File|Open"}},
        {"Space, then Return",
         [](QWidget* d) {
             // Neither key binds anything without a modifier, although Space with Shift does in
             // the case above.
             QTest::keyClick(d, Qt::Key_Space);
             QTest::keyClick(d, Qt::Key_Return);
         },
         {""}},
        {"Shift pressed and released, then A",
         [](QWidget* d) {
             // Shift on its own must not end the dialog. It is released before A arrives, so the
             // code is "A" without the S for Shift.
             QTest::keyPress(d, Qt::Key_Shift);
             QTest::keyRelease(d, Qt::Key_Shift);
             QTest::keyClick(d, Qt::Key_A);
         },
         {"updateAccelerator;A;Main|File|Open"}},
    };
    for (const KeyCase& c : cases) {
        const Outcome out = runMenuModifier(kDefinition, {""}, [&](QDialog* editor) {
            selectRow(editor, {"Main Menu", "File", "Open"});
            // The dialog opens without blocking, so the press returns and the keys can be sent
            // from here.
            press(editor, "&Accelerator...");
            QDialog* rebind = companion(editor, "Change key binding");
            ASSERT_NE(rebind, nullptr) << c.what;
            EXPECT_EQ(rebind->windowTitle(), "Rebind Key");
            c.keys(rebind);
            // A key that binds nothing leaves the dialog waiting.
            if (rebind->isVisible()) press(rebind, "Cancel");
            press(editor, "&Ok");
        });
        EXPECT_EQ(out.records, c.records) << c.what;
    }
}

// Fills in "Add New" of the Add Item dialog opened on Save and presses OK.
QDialog* addNew(QDialog* editor, const QString& name, const QString& command) {
    // The new item goes above the selected row, so it lands at index 1 of File.
    selectRow(editor, {"Main Menu", "File", "Save"});
    press(editor, "Add &Item...");
    QDialog* add = companion(editor, "Add item");
    if (!add) return nullptr;
    QTest::mouseClick(add->findChild<QRadioButton*>("addItemAddNewRadioButton"), Qt::LeftButton);
    QTest::keyClicks(add->findChild<QLineEdit*>("addItemNameTextEdit"), name);
    QTest::keyClicks(add->findChild<QLineEdit*>("addItemCommandStringTextEdit"), command);
    // The dialog is handed back filled in and still open. The caller presses its Ok, after
    // queueing the answer to a message box if one is expected.
    return add;
}

TEST_F(MenuModifierThroughTheEngine, AddNewWithoutAnExpressionEnablesOutsideLiveMode) {
    const Outcome out = runMenuModifier(kDefinition, {""}, [](QDialog* editor) {
        QDialog* add = addNew(editor, "Run", "runscript");
        ASSERT_NE(add, nullptr);
        // The expression field was left empty. The record then carries "!LiveMode" in its place.
        press(add, "&Ok");
        press(editor, "&Ok");
    });
    // The fields after the path of Save are the id, -1 for an item made in the editor, the index 1
    // and the new path.
    EXPECT_EQ(out.records,
              Strings{"addItem;**<MAKE-NEW>**Run**<JOINER>**runscript**<JOINER>**!LiveMode;Main|File|Save;-1;1;Main|"
                      "File|Run"});
}

TEST_F(MenuModifierThroughTheEngine, AddNewRefusesANameThatDiffersOnlyByItsAmpersand) {
    QString message;
    // Open carries an ampersand here, so that the typed "Open" differs from it by that character
    // alone.
    const Strings definition = {"|7|Main|File|&Open", "CO|12|Main|File|Save"};
    const Outcome out = runMenuModifier(definition, {""}, [&](QDialog* editor) {
        QDialog* add = addNew(editor, "Open", "");
        ASSERT_NE(add, nullptr);
        answerNextBox(&message, QMessageBox::Ok);
        press(add, "&Ok");
        // After the refusal the dialog stays open with the name still to be changed, so it needs
        // its own Cancel.
        EXPECT_TRUE(add->isVisible());
        press(add, "&Cancel");
        press(editor, "&Ok");
    });
    EXPECT_EQ(message, "Cannot change this name as an item with the name Open already exists in this sub menu set.");
    // The refused item left nothing in the log.
    EXPECT_EQ(out.records, Strings{""});
}

TEST_F(MenuModifierThroughTheEngine, EditItemOfADefinitionItemChangesOnlyItsName) {
    const Outcome out = runMenuModifier(kDefinition, {""}, [](QDialog* editor) {
        selectRow(editor, {"Main Menu", "File", "Save"});
        press(editor, "&Edit Item...");
        QDialog* edit = companion(editor, "Edit Item");
        ASSERT_NE(edit, nullptr);
        EXPECT_EQ(edit->findChild<QLineEdit*>("nameLineEdit")->text(), "Save");
        // The command and the expression belong to items made in the editor. For an item of the
        // definition only the name can be edited.
        EXPECT_FALSE(edit->findChild<QLineEdit*>("commandLineEdit")->isEnabled());
        EXPECT_FALSE(edit->findChild<QLineEdit*>("whenEnableLineEdit")->isEnabled());
        press(edit, "&Cancel");
        press(editor, "&Ok");
    });
    EXPECT_EQ(out.records, Strings{""});
}

struct HelpCase {
    // Whether the table given to the plug-in has the two help functions. The next field is what
    // the host answers when asked, and the last is whether the button should be visible.
    bool callbacks;
    bool available;
    bool shown;
};

TEST_F(MenuModifierThroughTheEngine, HelpShowsOnlyWhenTheHostOffersIt) {
    // The case without callbacks comes first, and its run also loads the scripts before the first
    // table with help is assigned. The answer "available" without callbacks is left out, since
    // nobody could ask for it.
    const HelpCase cases[] = {{false, false, false}, {true, false, false}, {true, true, true}};
    for (const HelpCase& c : cases) {
        assignCallbacks(c.callbacks);
        Help::available = c.available;
        // Drops what the case before it recorded, because the list is static.
        Help::shown.clear();
        runMenuModifier(kDefinition, {""}, [&](QDialog* editor) {
            QPushButton* help = editor->findChild<QPushButton*>("helpButton");
            ASSERT_NE(help, nullptr);
            EXPECT_EQ(help->isVisible(), c.shown) << c.callbacks << c.available;
            // Clicked only when visible, so in the other cases the list has to stay empty.
            if (help->isVisible()) QTest::mouseClick(help, Qt::LeftButton);
            press(editor, "&Ok");
        });
        // Exactly one call is expected for the one click.
        EXPECT_EQ(Help::shown, c.shown ? Strings{"context 2180 0"} : Strings{});
    }
    // Takes the help functions away from the plug-in again, so that the last case does not reach
    // beyond this test.
    assignCallbacks(false);
}

}  // namespace
