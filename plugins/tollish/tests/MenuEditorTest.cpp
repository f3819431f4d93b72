// The editing operations with their change-log records and messages, the
// removed-items lists, and the replay of saved logs.
#include "MenuEditor.h"
#include "TestApp.h"

#include <QTreeWidget>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Takes the place of the message box and keeps each message as "caption | text". A test can then
// compare the exact wording, or check that nothing was shown, without a box to answer.
struct RecordedMessages : MenuMessages {
    QStringList shown;
    void information(const QString& caption, const QString& text) override { shown << caption + " | " + text; }
};

// Each line holds a key code, an id and then the names from the top node down.
// "CO;12;Main;File;Save" makes the node Main|File|Save with key CO and id 12, and ";3;Help" makes
// a top node without children. The tests count on this order of siblings and on these ids, so a
// change here moves the indexes in many expected records.
const QStringList kDefinition = {
    ";7;Main;File;Open", "CO;12;Main;File;Save", "CS;13;Main;File;Close", ";1;Main;File;Exit",
    ";4;Main;Tools;A",   ";5;Main;Tools;B",      ";20;Main;Help;About",   ";3;Help",
};

struct EditorFixture : QtFixture {
    void SetUp() override { testApp(); }
    // A single empty text stands for "no saved log" and leaves the log empty. A test may call this
    // again on the same editor, as ReplayEdgeCases does for each case, and then starts from the
    // definition again.
    void open(const QStringList& definition, const QStringList& saved = {QString()}) {
        // The last list gives the top node Main the row text "Main Menu". Paths and log records go
        // on using Main.
        editor.setLists(definition, saved, {"Main;Main Menu"});
    }
    // Names in a path are joined with bars, whatever text the row shows.
    DirectoryListing* at(const char* path) { return editor.menuTree()->findByPath(path); }
    // The path must lead to an existing node, because the result of at() is used without a check.
    QStringList names(const char* path) { return at(path)->childNames(); }

    QTreeWidget view;
    RecordedMessages messages;
    // Declared after the view and the messages because it holds pointers to both. Members are
    // destroyed in reverse order, so the editor goes first.
    MenuEditor editor{&view, &messages};
};

TEST_F(EditorFixture, MovesWriteTheirRecordsAndStopAtTheEnds) {
    open(kDefinition);
    EXPECT_TRUE(editor.getOutput().isEmpty());
    // The index -1 means that the node is named by its own path, and the record then carries "x"
    // in the index field. Open is the first child and Exit the last, so neither of these two moves
    // changes anything or writes a record.
    editor.moveUpAt(at("Main|File|Open"), -1);
    editor.moveDownAt(at("Main|File|Exit"), -1);
    EXPECT_TRUE(editor.getOutput().isEmpty());
    // Save goes above Open, giving Save, Open, Close, Exit. Open then goes below Close, which
    // gives the order expected next.
    editor.moveUpAt(at("Main|File|Save"), -1);
    editor.moveDownAt(at("Main|File|Open"), -1);
    EXPECT_EQ(names("Main|File"), (QStringList{"Save", "Close", "Open", "Exit"}));
    EXPECT_EQ(editor.getOutput(), (QStringList{"moveUp;x;Main|File|Save", "moveDown;x;Main|File|Open"}));
    editor.moveUpAt(nullptr, -1);
    editor.moveUpAt(at("Help"), -1);  // a top node
    EXPECT_EQ(editor.getOutput().size(), 2);
}

TEST_F(EditorFixture, SeparatorGoesAboveTheNodeInsideAMenuOnly) {
    open(kDefinition);
    editor.addSeparatorAt(at("Main|File"), -1);  // directly below a top node
    editor.addSeparatorAt(at("Help"), -1);
    EXPECT_TRUE(editor.getOutput().isEmpty());
    // The separator takes the place of Save at index 1 and pushes Save down. The record holds the
    // path of the node it was added at, the path of the new node and that index.
    editor.addSeparatorAt(at("Main|File|Save"), -1);
    EXPECT_EQ(names("Main|File"), (QStringList{"Open", "-", "Save", "Close", "Exit"}));
    EXPECT_EQ(editor.getOutput(), QStringList{"addSeperator;x;Main|File|Save;Main|File|-;1"});
    // A separator is named by its index.
    editor.moveDownAt(at("Main|File")->childAt(1), 1);
    // With an index the record names the parent, not the node: child 1 of Main|File. The path
    // Main|File|- would be ambiguous as soon as the menu held two separators.
    EXPECT_EQ(editor.getOutput().last(), "moveDown;1;Main|File");
    EXPECT_EQ(names("Main|File"), (QStringList{"Open", "Save", "-", "Close", "Exit"}));
}

TEST_F(EditorFixture, AddMenuRefusesADuplicateNameAndShowsAnEmptyRow) {
    open(kDefinition);
    // The new menu would become a sibling of Help, so its name is compared with the children of
    // Main. "&Tools" clashes with "Tools" because the ampersand does not count, while the message
    // quotes the name as it was given.
    editor.addMenuAt(at("Main|Help"), "&Tools", -1);
    EXPECT_EQ(messages.shown, QStringList{"Add Menu | Cannot add this menu as an item with the name &Tools already "
                                          "exists in this sub menu set."});
    EXPECT_TRUE(editor.getOutput().isEmpty());
    EXPECT_EQ(names("Main"), (QStringList{"File", "Tools", "Help"}));

    editor.addMenuAt(at("Main|Help"), "Extra", -1);
    EXPECT_EQ(names("Main"), (QStringList{"File", "Tools", "Extra", "Help"}));
    // The fields after the verb are the name, the node it was added at, the index and the new
    // path. Extra stands above Help, after File and Tools, hence 2.
    EXPECT_EQ(editor.getOutput(), QStringList{"addMenu;Extra;Main|Help;2;Main|Extra"});
    DirectoryListing* extra = at("Main|Extra");
    // The placeholder in an empty menu has an empty name, so its path is the menu's path with a
    // bar at the end. It gives later additions a node to be added at.
    ASSERT_NE(at("Main|Extra|"), nullptr);
    EXPECT_EQ(extra->row()->childCount(), 1);
    EXPECT_EQ(view.currentItem(), extra->row());

    // An item added on the empty row replaces the placeholder.
    editor.addItemAt(at("Main|Extra|"), "**<MAKE-NEW>**Run Script**<JOINER>**runscript**<JOINER>**!LiveMode", -1);
    EXPECT_EQ(names("Main|Extra"), QStringList{"Run Script"});
    // A new item's record holds the payload, the node it was added at, the id, the index and the
    // new path. The payload itself is the marker followed by name, command and enabling
    // expression, split by the joiner.
    EXPECT_EQ(editor.getOutput().last(),
              "addItem;**<MAKE-NEW>**Run Script**<JOINER>**runscript**<JOINER>**!LiveMode;"
              "Main|Extra|;-1;0;Main|Extra|Run Script");
    DirectoryListing* run = at("Main|Extra|Run Script");
    EXPECT_EQ(run->command(), "runscript");
    EXPECT_EQ(run->whenEnable(), "!LiveMode");
    // An item made in the editor has no id from the definition and carries -1, the same value as
    // in its record.
    EXPECT_EQ(run->id(), -1);
    // Still one row: the item took over from the placeholder instead of standing beside it.
    EXPECT_EQ(extra->row()->childCount(), 1);
}

TEST_F(EditorFixture, NewUserItemsOnlyInsideMenusOrContextMenus) {
    open({";1;Schematic;File;Save", ";2;Schematic-context;Zoom", ";3;Main;File;Open"});
    // The part after the second joiner, the enabling expression, is empty here, and the record
    // below keeps it empty.
    const QString payload = "**<MAKE-NEW>**Mine**<JOINER>**cmd**<JOINER>**";
    // File is directly below the top node Schematic, so a new item beside it would stand among the
    // menus, and the call is refused.
    editor.addItemAt(at("Schematic|File"), payload, -1);
    EXPECT_TRUE(editor.getOutput().isEmpty());
    // Zoom is directly below its top node as well, but that node is a context menu, whose own
    // children may be items.
    editor.addItemAt(at("Schematic-context|Zoom"), payload, -1);
    EXPECT_EQ(names("Schematic-context"), (QStringList{"Mine", "Zoom"}));
    EXPECT_EQ(editor.getOutput(),
              QStringList{"addItem;" + payload + ";Schematic-context|Zoom;-1;0;Schematic-context|Mine"});
}

TEST_F(EditorFixture, RemovedItemsAreRememberedAndRestoredWithTheirIds) {
    open(kDefinition);
    // There are as many lists as definition lines, eight here. The removals below are looked up in
    // list 0.
    ASSERT_EQ(editor.removedItems().size(), kDefinition.size());
    // Removing a menu writes one record for the menu, but what is remembered are the items inside
    // it, each as its old path and its id.
    editor.removeAt(at("Main|Tools"), -1);
    EXPECT_EQ(names("Main"), (QStringList{"File", "Help"}));
    EXPECT_EQ(editor.getOutput(), QStringList{"remove;x;Main|Tools"});
    EXPECT_EQ(editor.removedItems()[0], (QStringList{"Main|Tools|A;4", "Main|Tools|B;5"}));

    // A payload without the marker is the old path of a removed item. The item is looked up among
    // the removed ones, which is how B gets its id 5 back, and is placed above Exit at index 3.
    editor.addItemAt(at("Main|File|Exit"), "Main|Tools|B", -1);
    DirectoryListing* b = at("Main|File|B");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->id(), 5);
    EXPECT_EQ(b->accelerator(), "");
    EXPECT_EQ(names("Main|File"), (QStringList{"Open", "Save", "Close", "B", "Exit"}));
    EXPECT_EQ(editor.getOutput().last(), "addItem;Main|Tools|B;Main|File|Exit;5;3;Main|File|B");
    // Restoring takes the item off the list, so A alone is left.
    EXPECT_EQ(editor.removedItems()[0], QStringList{"Main|Tools|A;4"});
    // Restored once only.
    editor.addItemAt(at("Main|File|Exit"), "Main|Tools|B", -1);
    // The two records are the remove and the first restore. The second restore finds no entry for
    // B and writes nothing.
    EXPECT_EQ(editor.getOutput().size(), 2);

    // Separators and the editor's own items are not remembered.
    editor.addSeparatorAt(at("Main|File|Open"), -1);
    // The separator was added above Open and is therefore child 0. It is removed by index, so its
    // record reads "remove;0;Main|File".
    editor.removeAt(at("Main|File")->childAt(0), 0);
    // The children are now Open, Save, Close, B and Exit, so the new item lands at index 4. Its
    // command is empty, which leaves the two joiners with nothing between them.
    editor.addItemAt(at("Main|File|Exit"), "**<MAKE-NEW>**Mine**<JOINER>****<JOINER>**never", -1);
    editor.removeAt(at("Main|File|Mine"), -1);
    EXPECT_EQ(editor.removedItems()[0], QStringList{"Main|Tools|A;4"});
    // Skips the two records already checked above.
    EXPECT_EQ(editor.getOutput().mid(2),
              (QStringList{"addSeperator;x;Main|File|Open;Main|File|-;0", "remove;0;Main|File",
                           "addItem;**<MAKE-NEW>**Mine**<JOINER>****<JOINER>**never;"
                           "Main|File|Exit;-1;4;Main|File|Mine",
                           "remove;x;Main|File|Mine"}));
}

TEST_F(EditorFixture, EditRenamesAndAlwaysLogsAUserItem) {
    open(kDefinition);
    // For an item of the definition an unchanged name is no edit and leaves no record, unlike the
    // user item further down.
    editor.editItemAt(at("Main|File|Save"), "Save", -1);
    EXPECT_TRUE(editor.getOutput().isEmpty());
    editor.editItemAt(at("Main|File|Save"), "Save All", -1);
    editor.editItemAt(at("Main|Tools"), "Gear", -1);
    // The record holds the new text, the old path, the kind of node, the new path and the index
    // among its siblings. Save and Tools are both second in their menus, so both records end in 1.
    EXPECT_EQ(editor.getOutput(), (QStringList{"editItem;Save All;Main|File|Save;terminallisting;Main|File|Save All;1",
                                               "editItem;Gear;Main|Tools;nonterminallisting;Main|Gear;1"}));
    EXPECT_EQ(at("Main|Gear")->row()->text(0), "Gear");

    editor.addItemAt(at("Main|File|Exit"), "**<MAKE-NEW>**Mine**<JOINER>**cmd**<JOINER>**never", -1);
    // White space is simplified before the marker goes, so the blank before
    // the joiner stays in the name.
    editor.editItemAt(at("Main|File|Mine"), "**<MAKE-NEW>**Yours   **<JOINER>**go   on**<JOINER>**simrunning ", -1);
    DirectoryListing* yours = at("Main|File|Yours ");
    ASSERT_NE(yours, nullptr);
    // Runs of blanks shrink to one, and the blank at the end of the whole payload is dropped, so
    // "simrunning " loses its last character.
    EXPECT_EQ(yours->command(), "go on");
    EXPECT_EQ(yours->whenEnable(), "simrunning");
    // Unchanged texts still write a record.
    editor.editItemAt(yours, "**<MAKE-NEW>**Yours **<JOINER>**go on**<JOINER>**simrunning", -1);
    // The log keeps the simplified payload, not the text as it was passed in. Both edits therefore
    // write the same first part.
    const QString record = "editItem;**<MAKE-NEW>**Yours **<JOINER>**go on**<JOINER>**simrunning;";
    // Skips the two renames and the added item. In the second record the old and the new path are
    // equal, since nothing changed.
    EXPECT_EQ(editor.getOutput().mid(3), (QStringList{record + "Main|File|Mine;userlisting;Main|File|Yours ;3",
                                                      record + "Main|File|Yours ;userlisting;Main|File|Yours ;3"}));
}

// A hand-written log can name a top node, which has no place to write.
TEST_F(EditorFixture, EditOfATopNodeDoesNothing) {
    // Both records reach a top node during replay, one without children and one with, and neither
    // is kept in the log.
    open(kDefinition, {"editItem;Top;Help", "editItem;Top;Main"});
    EXPECT_TRUE(editor.getOutput().isEmpty());
    EXPECT_NE(at("Help"), nullptr);
    // The same holds for a direct call, so the rule does not depend on the replay.
    editor.editItemAt(at("Main"), "Other", -1);
    EXPECT_TRUE(editor.getOutput().isEmpty());
    EXPECT_EQ(view.topLevelItem(0)->text(0), "Main Menu");
}

TEST_F(EditorFixture, BindingTakesTheKeyFromAnotherNode) {
    open(kDefinition);
    // Close holds CS in the definition. The new binding is logged first and then the release of
    // the old holder, so one call writes two records.
    editor.updateAccelerator("CS", at("Main|File|Save"));
    EXPECT_EQ(editor.getOutput(),
              (QStringList{"updateAccelerator;CS;Main|File|Save", "updateAccelerator;na;Main|File|Close"}));
    // A released node stores "na" rather than an empty code, although its key column is empty
    // either way.
    EXPECT_EQ(at("Main|File|Close")->accelerator(), "na");
    EXPECT_EQ(at("Main|File|Save")->row()->text(1), "Ctrl+S");
    EXPECT_EQ(at("Main|File|Close")->row()->text(1), "");
    EXPECT_EQ(messages.shown,
              QStringList{"Warning - binding Save | The key command CS was bound to Close. The key command "
                          "CS is now reassigned to Save"});

    // The same code, "abort" and a null node change nothing; "na" looks for no
    // holder.
    editor.updateAccelerator("CS", at("Main|File|Save"));
    editor.updateAccelerator("abort", at("Main|File|Open"));
    editor.updateAccelerator("CS", nullptr);
    EXPECT_EQ(editor.getOutput().size(), 2);
    editor.updateAccelerator("na", at("Main|File|Save"));
    EXPECT_EQ(editor.getOutput().last(), "updateAccelerator;na;Main|File|Save");
    // Close holds "na" too by now, yet the call adds a single record and leaves Close alone.
    EXPECT_EQ(editor.getOutput().size(), 3);
}

TEST_F(EditorFixture, BindingLooksInTheCompanionMenu) {
    // Open in the context menu and Open in Graph share CO from the start. A definition may hold
    // the same key twice, and loading it releases neither.
    open({";1;Schematic;File;Save", "CO;2;Schematic-Context;Edit;Open", "CO;3;Graph;Open"});
    editor.updateAccelerator("CO", at("Schematic|File|Save"));
    EXPECT_EQ(editor.getOutput(), (QStringList{"updateAccelerator;CO;Schematic|File|Save",
                                               "updateAccelerator;na;Schematic-Context|Edit|Open"}));
    // The search covers the node's own top menu and its companion. Graph is neither, so it keeps
    // CO.
    EXPECT_EQ(at("Graph|Open")->accelerator(), "CO");
}

// ---- Replay -----------------------------------------------------------------

struct ReplayCase {
    const char* name;
    // Passed to open() as the saved log. Replay performs each record as an edit and writes the log
    // anew, so a record that changes nothing is missing from the expected log.
    QStringList saved;
    QStringList log;    // the log after the replay
    QStringList names;  // children of Main|File after it
};

TEST_F(EditorFixture, ReplayEdgeCases) {
    // The order in the definition, for cases that leave Main|File as it was.
    const QStringList file = {"Open", "Save", "Close", "Exit"};
    // In "semicolon in a name" the text "Op;en" becomes two fields, so "en" is taken for the path
    // and no node matches. In the bar case "To|ols" is read as name To and index "ols"; that is no
    // number and counts as 0, so To becomes child 0 of Main|File and the record is rewritten as
    // "To|0". The dollar splits a payload in the same way: "Pay$1**..." leaves the name Pay, and
    // what follows the dollar also counts as 0.
    const ReplayCase cases[] = {
        {"move up", {"moveUp;x;Main|File|Save"}, {"moveUp;x;Main|File|Save"}, {"Save", "Open", "Close", "Exit"}},
        {"first already", {"moveUp;x;Main|File|Open"}, {}, file},
        {"move down by index",
         {"addSeperator;x;Main|File|Save;Main|File|-;1", "moveDown;1;Main|File"},
         {"addSeperator;x;Main|File|Save;Main|File|-;1", "moveDown;1;Main|File"},
         {"Open", "Save", "-", "Close", "Exit"}},
        {"move down last", {"moveDown;3;Main|File"}, {}, file},
        {"missing nodes", {"remove;x;Main|Gone", "moveUp;x;Main|File|Gone", "remove;9;Main|File"}, {}, file},
        {"same key", {"updateAccelerator;CO;Main|File|Save"}, {}, file},
        {"key conflict",
         {"updateAccelerator;CS;Main|File|Save"},
         {"updateAccelerator;CS;Main|File|Save", "updateAccelerator;na;Main|File|Close"},
         file},
        {"empty field shifts", {"editItem;;Main|File|Open;terminallisting;Main|File|X;0"}, {}, file},
        {"unknown verb", {"rename;x;Main|File|Open", "", "moveup;x;Main|File|Save"}, {}, file},
        {"one empty record", {""}, {}, file},
        {"semicolon in a name splits the record",
         {"editItem;Op;en;Main|File|Open;terminallisting;Main|File|Op;en;0"},
         {},
         file},
        {"menu name with a bar is taken for the index form",
         {"addMenu;To|ols;Main|File;1;Main|File|To|ols"},
         {"addMenu;To|0;Main|File;0;Main|File|To"},
         {"To", "Open", "Save", "Close", "Exit"}},
        {"payload with a dollar is taken for the index form",
         {"addItem;**<MAKE-NEW>**Pay$1**<JOINER>**cmd**<JOINER>**never;Main|File;-1;1;Main|File|Pay$1"},
         {"addItem;**<MAKE-NEW>**Pay$0;Main|File;-1;0;Main|File|Pay"},
         {"Pay", "Open", "Save", "Close", "Exit"}},
        {"restore after a replayed remove",
         {"remove;x;Main|Tools", "addItem;Main|Tools|B;Main|File|Exit;5;3;Main|File|B"},
         {"remove;x;Main|Tools", "addItem;Main|Tools|B;Main|File|Exit;5;3;Main|File|B"},
         {"Open", "Save", "Close", "B", "Exit"}},
        {"restore of an item never removed", {"addItem;Main|Tools|B;Main|File|Exit;5;3;Main|File|B"}, {}, file},
    };
    for (const ReplayCase& c : cases) {
        // The recorder outlives open(), so a box from one case would otherwise be blamed on the
        // next.
        messages.shown.clear();
        open(kDefinition, c.saved);
        EXPECT_EQ(editor.getOutput(), c.log) << c.name;
        EXPECT_EQ(names("Main|File"), c.names) << c.name;
        // This matters for the key conflict, where the same binding made by hand shows a warning.
        // Replay releases the old holder silently.
        EXPECT_TRUE(messages.shown.isEmpty()) << c.name << ": replay shows no box";
    }
}

TEST_F(EditorFixture, ReplayedAddMenuGetsFreshTrailingFields) {
    // The index 7 and the path Main|Whatever in the first record are ignored and worked out again
    // as 2 and Main|Tools2. The second record is dropped because Main already has Tools. The third
    // uses the index form: Sub becomes child 2 of Main|File.
    open(kDefinition, {"addMenu;Tools2;Main|Help;7;Main|Whatever", "addMenu;Tools;Main|Help;3;Main|Tools",
                       "addMenu;Sub|2;Main|File;9;Main|File|Sub"});
    EXPECT_EQ(names("Main"), (QStringList{"File", "Tools", "Tools2", "Help"}));
    EXPECT_EQ(names("Main|File"), (QStringList{"Open", "Save", "Sub", "Close", "Exit"}));
    // The index form "Sub|2" is kept in the name field, and only the fields after the node's path
    // are new.
    EXPECT_EQ(editor.getOutput(),
              (QStringList{"addMenu;Tools2;Main|Help;2;Main|Tools2", "addMenu;Sub|2;Main|File;2;Main|File|Sub"}));
}

// What a session saves, replayed on a fresh tree, gives the same tree and
// the same log.
TEST_F(EditorFixture, SavedLogReplaysToTheSameTreeAndLog) {
    open(kDefinition);
    // The steps build on each other: later ones use nodes that earlier ones made, moved or
    // removed. Replay has to meet the records in the same order to find those nodes.
    editor.addSeparatorAt(at("Main|File|Save"), -1);
    editor.moveDownAt(at("Main|File|Open"), -1);
    editor.addMenuAt(at("Main|Help"), "More", -1);
    editor.addItemAt(at("Main|More|"), "**<MAKE-NEW>**Run**<JOINER>**run it**<JOINER>**!LiveMode", -1);
    editor.removeAt(at("Main|Tools"), -1);
    editor.addItemAt(at("Main|More|Run"), "Main|Tools|A", -1);
    // CS belongs to Close, so this call also writes the release of Close and shows a warning.
    editor.updateAccelerator("CS", at("Main|More|A"));
    editor.editItemAt(at("Main|File|Exit"), "Quit", -1);
    editor.editItemAt(at("Main|More|Run"), "**<MAKE-NEW>**Run Now**<JOINER>**run it**<JOINER>**never", -1);
    editor.moveDownAt(at("Main|File")->childAt(0), 0);  // the separator, by index
    const QStringList saved = editor.getOutput();
    // Ten calls give eleven records, because the key binding writes two.
    ASSERT_EQ(saved.size(), 11);

    // One line for each node, parents before children, with path, key, id, command and expression.
    // Comparing the lists checks the order of siblings as well as the values.
    auto dump = [](DirectoryStructure* tree) {
        QStringList lines;
        // A lambda cannot name itself, so it is held in a std::function and reaches itself through
        // the capture by reference.
        std::function<void(DirectoryListing*)> walk = [&](DirectoryListing* n) {
            lines << n->path() + "/" + n->accelerator() + "/" + QString::number(n->id()) + "/" + n->command() + "/" +
                         n->whenEnable();
            for (int i = 0; i < n->count(); ++i) walk(n->childAt(i));
        };
        // The empty path stands for the level of the top nodes.
        for (int i = 0; i < tree->count(); ++i) walk(tree->itemAt("", i));
        return lines;
    };
    const QStringList before = dump(editor.menuTree());

    // The second editor gets its own view, so both trees exist side by side.
    QTreeWidget otherView;
    MenuEditor fresh(&otherView, &messages);
    // The binding above left its warning in the shared recorder. It has to go before the replay,
    // or the last check would see it.
    messages.shown.clear();
    fresh.setLists(kDefinition, saved, {"Main;Main Menu"});
    EXPECT_EQ(fresh.getOutput(), saved);
    EXPECT_EQ(dump(fresh.menuTree()), before);
    EXPECT_TRUE(messages.shown.isEmpty());
}

}  // namespace
