// The plug-in as the engine meets it: its exports read directly, and its
// script functions called through the script-plug-in loader.
#include "platform/brismol/MessageHandler.h"
#include "platform/brismol/Paths.h"
#include "platform/frandel/Qrl.h"
#include "platform/frandel/Udf.h"
#include "platform/gorlith/FuncDef.h"

#include <gtest/gtest.h>

#include <cstring>
#include <dlfcn.h>
#include <string>
#include <vector>

namespace {

// Gathers the text of the messages in one string and ignores the number passed with each, so an
// empty string means that nothing was reported.
struct CaptureHandler : MessageHandler {
    std::string all;
    void emitText(int, const char* text) override { all += text; }
};

// The loader finds "scripts" beside the executable, as the engine does.
void loadScripts() {
    // The static makes the load happen once per process, at the first test that needs it; later
    // calls return at once. A message from the loader is therefore reported as a failure of that
    // first test.
    static const bool loaded = [] {
        CaptureHandler mh;
        qrl_LoadScriptPlugins("scripts", &mh);
        EXPECT_EQ(mh.all, "");
        return true;
    }();
    (void)loaded;
}

void* pluginHandle() {
    static void* handle = [] {
        // The handle is never closed, so the declarations and handler pointers read through it
        // stay valid for the whole run. A failed load is kept as null, which the tests check for.
        return dlopen((sp_GetExePath().str() + "/scripts/tollish.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    }();
    return handle;
}

TEST(TollishPlugin, DeclaresItsTwoFunctions) {
    void* handle = pluginHandle();
    ASSERT_NE(handle, nullptr) << dlerror();
    auto getDecls = reinterpret_cast<UdfGetFunctionDeclsFn>(dlsym(handle, "udf_GetFunctionDecls"));
    ASSERT_NE(getDecls, nullptr);
    ASSERT_NE(dlsym(handle, "udf_AssignCallbacks"), nullptr);

    UdfFunctionDecl* head = nullptr;
    // Starts at a value other than the expected 0, so the check below proves that the plug-in
    // wrote it.
    uint8_t flag = 7;
    UdfInterfaceInfo info{};
    getDecls(&head, &flag, &info);
    EXPECT_EQ(flag, 0);
    // The sizes let the two sides find out that they were built with different struct layouts, in
    // which case the frame fields would be read at the wrong places.
    EXPECT_EQ(info.callFrameSize, int32_t(sizeof(UdfCallFrame)));
    EXPECT_EQ(info.declSize, int32_t(sizeof(UdfFunctionDecl)));
    EXPECT_EQ(info.version, 1);

    struct Expected {
        const char* name;
        int types, minArgs, maxArgs;
    };
    // The declarations form a linked list and are compared in this order. The column types counts
    // the leading argument slots marked 1; the other slots, up to eight, must be 0.
    const Expected expected[] = {{"MenuModifierStringSplit", 3, 2, 3}, {"MenuModifier", 4, 3, 4}};
    const UdfFunctionDecl* d = head;
    for (const Expected& e : expected) {
        ASSERT_NE(d, nullptr) << e.name;
        EXPECT_STREQ(d->name, e.name);
        for (int i = 0; i < 8; ++i) EXPECT_EQ(d->argTypes[i], i < e.types ? 1 : 0) << e.name << " " << i;
        EXPECT_EQ(d->minArgs, e.minArgs) << e.name;
        EXPECT_EQ(d->maxArgs, e.maxArgs) << e.name;
        EXPECT_NE(d->handler, nullptr) << e.name;
        d = d->next;
    }
    // The list must end after the second declaration.
    EXPECT_EQ(d, nullptr);
}

// Only the two entries are exported; the script functions stay inside.
TEST(TollishPlugin, ExportsNothingElse) {
    void* handle = pluginHandle();
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(dlsym(handle, "menu_MenuModifierFunction"), nullptr);
    EXPECT_EQ(dlsym(handle, "_Z24menu_DeclarationHeadv"), nullptr);
    EXPECT_EQ(dlsym(handle, "_Z20menu_DeclarationHeadv"), nullptr);
}

struct SplitCase {
    std::vector<std::string> text;
    std::vector<std::string> separator;
    std::vector<std::string> parts;
};

TEST(TollishPlugin, StringSplitThroughTheLoader) {
    loadScripts();
    const FuncInfo* f = vec_FindFunction("MenuModifierStringSplit");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(funcMinArgs(*f), 2);
    EXPECT_EQ(funcMaxArgs(*f), 3);

    // Empty pieces are dropped, so "a,,b," gives a and b. Several texts are split one after the
    // other into one list: "a;b" and ";c" give a, b, c. In the last row the extra empty elements
    // add no part.
    const SplitCase cases[] = {
        {{"a,,b,"}, {","}, {"a", "b"}},
        {{"a;b", ";c"}, {";"}, {"a", "b", "c"}},
        {{""}, {","}, {}},
        {{"one"}, {","}, {"one"}},
        {{"a::b:c"}, {"::"}, {"a", "b:c"}},  // a separator of several characters
        {{"aXbxc"}, {"X"}, {"a", "bxc"}},    // letter case counts
        {{"a,b", ""}, {",", ""}, {"a", "b"}},
    };
    for (const SplitCase& c : cases) {
        FuncArgs args;
        args.addStrings(c.text);
        args.addStrings(c.separator);
        FuncResult result;
        CaptureHandler mh;
        ASSERT_EQ(vec_CallFunction("MenuModifierStringSplit", args, result, mh), 0) << mh.all;
        std::vector<std::string> got;
        for (int i = 0; i < result.size(); ++i) got.push_back(result.stringAt(i));
        EXPECT_EQ(got, c.parts) << c.text[0];
        if (c.parts.empty()) {
            // The size is 0 in both cases, so the kind has to tell an empty string array from a
            // missing result.
            EXPECT_EQ(result.kind(), FuncResult::Strings) << "an empty array, not no result";
        }
    }
}

// A host whose allocator gives no slots gets no result, and no crash.
TEST(TollishPlugin, AllocatorWithoutSlotsGivesNoResult) {
    void* handle = pluginHandle();
    ASSERT_NE(handle, nullptr);
    auto getDecls = reinterpret_cast<UdfGetFunctionDeclsFn>(dlsym(handle, "udf_GetFunctionDecls"));
    UdfFunctionDecl* head = nullptr;
    uint8_t flag = 0;
    UdfInterfaceInfo info{};
    getDecls(&head, &flag, &info);
    ASSERT_NE(head, nullptr);

    // Static, because a lambda without captures is needed where a plain function pointer is
    // stored, and such a lambda can still reach a static.
    static int strings = 0;
    const char* text[] = {"a,b"};
    const char* sep[] = {","};
    UdfCallFrame frame;
    // Clears the members that are not set below, so the handler never reads leftover stack
    // content.
    std::memset(&frame, 0, sizeof frame);
    frame.args[0] = UdfArgument{0, text, 0, 1, UDF_ARG_STRINGS, nullptr, {}};
    frame.args[1] = UdfArgument{0, sep, 0, 1, UDF_ARG_STRINGS, nullptr, {}};
    frame.argCount = 2;
    frame.allocResult = [](UdfCallFrame*, int32_t) -> UdfValue* { return nullptr; };
    frame.makeString = [](const char*) -> UdfValue {
        ++strings;
        return nullptr;
    };
    // The first declaration is the string split. "a,b" would give two parts, but without slots to
    // put them in no string may be created, since nobody would hold it.
    EXPECT_EQ(head->handler(&frame), 0);
    EXPECT_EQ(strings, 0);
}

// The console and remote modes have no widget application: MenuModifier
// gives no result and says why, and does not map Qt to find that out.
TEST(TollishPlugin, MenuModifierWithoutWidgetApplication) {
    loadScripts();
    ASSERT_NE(vec_FindFunction("MenuModifier"), nullptr);
    // Runs with the smallest and the largest argument count that the declaration allows.
    for (int n : {3, 4}) {
        FuncArgs args;
        args.addStrings({"CO|12|Main|File|Open"});
        args.addStrings({""});
        args.addStrings({"Main;Main Menu"});
        if (n == 4) args.addStrings({"x"});
        FuncResult result;
        CaptureHandler mh;
        testing::internal::CaptureStderr();
        // The refusal is not a failed call: the status is 0, and the empty result with the line on
        // stderr tells what happened.
        EXPECT_EQ(vec_CallFunction("MenuModifier", args, result, mh), 0);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(result.kind(), FuncResult::Empty) << n;
        EXPECT_EQ(err, "MenuModifier: this process has no widget application; the menu editor cannot open\n");
    }
    // With RTLD_NOLOAD dlopen gives a handle only for a library that is already mapped, so null
    // shows that the process holds no Qt. The test executable must therefore not link Qt itself.
    EXPECT_EQ(dlopen("libQt6Core.so.6", RTLD_NOW | RTLD_NOLOAD), nullptr);
    EXPECT_EQ(dlopen("libQt6Widgets.so.6", RTLD_NOW | RTLD_NOLOAD), nullptr);
}

}  // namespace
