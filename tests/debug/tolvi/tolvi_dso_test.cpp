// Plug-in libraries built by gcc in the test; glibc's own dlopen/dlsym/dlerror as the oracle of
// the lookup failure text and of the library being closed.
#include "debug/tolvi/tolvi_dso.h"
#include "debug/tolvi/tolvi_errors.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

namespace {

using namespace tolvi::r0main;
using tolvi::impl::Dso;

struct Plugins {
    vltest::TempDir dir;
    std::string withEntry, withoutEntry, text;
    Plugins() {
        const std::string a = dir.write("a.c", "int tolviInitPlugin(void) { return 42; }\n");
        const std::string b = dir.write("b.c", "int somethingElse(void) { return 1; }\n");
        withEntry = dir.file("libwith.so");
        withoutEntry = dir.file("libwithout.so");
        text = dir.write("notes.txt", "not a library\n");
        for (auto pair : {std::make_pair(a, withEntry), std::make_pair(b, withoutEntry)}) {
            auto r = vltest::runCommand("gcc -shared -fPIC -o " + vltest::shellQuote(pair.second) + " " +
                                        vltest::shellQuote(pair.first));
            EXPECT_EQ(r.status, 0) << r.output;
        }
    }
};

TEST(TolviDso, OpenFailures) {
    Plugins p;
    for (const std::string& path : {p.text, p.dir.file("missing.so")}) {
        try {
            Dso dso(path);
            FAIL() << path;
        } catch (const TolviErrorExceptionString& e) {
            EXPECT_EQ(e.getErrorCode(), 0xE148);
            EXPECT_EQ(e.getMessage(), "Failed to open DSO \"" + path + "\"");
            EXPECT_EQ(e.getData(), "");
        }
    }
}

TEST(TolviDso, EntryPointAndLookupFailure) {
    Plugins p;
    {
        Dso with(p.withEntry);
        auto entry = reinterpret_cast<int (*)()>(with.getSymbol("tolviInitPlugin"));
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry(), 42);
    }
    // The same failed lookup made directly with glibc gives the text that follows the quoted name.
    void* h = dlopen(p.withoutEntry.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(h, nullptr);
    dlerror();
    EXPECT_EQ(dlsym(h, "tolviInitPlugin"), nullptr);
    const char* err = dlerror();
    ASSERT_NE(err, nullptr);
    const std::string glibcText = err;
    {
        Dso without(p.withoutEntry);
        try {
            without.getSymbol("tolviInitPlugin");
            FAIL();
        } catch (const TolviInternalError& e) {
            EXPECT_EQ(e.getMessage(), "Failed to find symbol \"tolviInitPlugin\": " + glibcText);
        }
        EXPECT_NE(without.getSymbol("somethingElse"), nullptr);
    }
    dlclose(h);
    // Destroyed Dsos leave nothing loaded.
    EXPECT_EQ(dlopen(p.withEntry.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
    EXPECT_EQ(dlopen(p.withoutEntry.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
}

TEST(TolviDso, SymbolsAreNotMadeGlobal) {
    Plugins p;
    Dso with(p.withEntry);
    void* handle = dlopen(p.withEntry.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(handle, nullptr);
    dlclose(handle);
    EXPECT_EQ(dlsym(RTLD_DEFAULT, "tolviInitPlugin"), nullptr);
}

} // namespace
