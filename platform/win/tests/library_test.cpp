/*
 * Checks how the loader turns a Windows library name into a shared-object file name, reduces a
 * decorated export name, and finds, refuses and unloads libraries. The name tests are tables that
 * touch no files. The loading tests copy a small plug-in into a product folder below a temporary
 * root, load it by a Windows-style name and look up its exports. A refusal shows as a result that
 * tests false, so one test can try several bad names in a row.
 */
#include "platform/win/library.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/win/testing/temp_root.h"

namespace fs = std::filesystem;
using osv::win::Library;

namespace {

// Gives a test its own temporary root with an empty product folder. GoogleTest builds a new
// fixture object for each test, so a library installed by one cannot satisfy the lookup of
// another.
class LibraryTest : public ::testing::Test {
  protected:
    fs::path folder() const { return root_.dir() / "product"; }

    void SetUp() override { fs::create_directories(folder()); }

    // Copies the plug-in under the given file name. An empty `dir` means the product folder; the
    // target folder must already exist, because copy_file does not create it.
    void install(const std::string& fileName, const fs::path& dir = {}) {
        fs::copy_file(OSV_LIBRARY_FIXTURE, (dir.empty() ? folder() : dir) / fileName,
                      fs::copy_options::overwrite_existing);
    }

    osv::testing::TempRoot root_;
};

}  // namespace

TEST(LibraryNames, MapWindowsNamesToSharedObjects) {
    struct Case {
        const char* dll;
        const char* file;
    };
    // A usable name is lower-cased, loses one final ".dll" and is put between "lib" and ".so":
    // "A.DLL.DLL" becomes "a.dll" and then "liba.dll.so". Names that are empty, hold a slash,
    // backslash or drive colon, or are just ".." give the empty string, so no path can be passed
    // as a name.
    const Case cases[] = {
        {"HVADB32.DLL", "libhvadb32.so"},
        {"hvadb32.dll", "libhvadb32.so"},
        {"HvAdb32.Dll", "libhvadb32.so"},
        {"HVADB32", "libhvadb32.so"},
        {"KVX.EXT", "libkvx.ext.so"},  // only ".DLL" is dropped
        {"A.DLL.DLL", "liba.dll.so"},
        {".DLL", "lib.dll.so"},  // nothing before the extension: the whole text is the name
        {"", ""},
        {"..", ""},
        {"sub/X.DLL", ""},
        {"..\\X.DLL", ""},
        {"C:X.DLL", ""},
        {"/usr/lib/libc.so.6", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(osv::win::libraryFileName(c.dll), c.file) << c.dll;
}

TEST(LibraryNames, StripOnlyCompleteDecorations) {
    struct Case {
        const char* name;
        const char* plain;
    };
    // A complete decoration is an underscore, a non-empty name, "@" and digits. If one part is
    // missing the text stays as it is, as with "_@4" or "Name@4". The last "@" starts the suffix,
    // so "_a@b@8" gives "a@b".
    const Case cases[] = {
        {"_Name@12", "Name"}, {"_Name@0", "Name"},  {"Name", "Name"},
        {"_Name", "_Name"},   {"_Name@", "_Name@"}, {"_Name@x1", "_Name@x1"},
        {"_@4", "_@4"},       {"Name@4", "Name@4"}, {"_a@b@8", "a@b"},
    };
    for (const auto& c : cases) EXPECT_EQ(osv::win::undecoratedName(c.name), c.plain) << c.name;
}

TEST_F(LibraryTest, LoadsFromTheFolderWhateverTheCaseOfTheName) {
    struct Case {
        const char* file;
        const char* dll;
    };
    const Case cases[] = {
        {"libfixture.so", "FIXTURE.DLL"},
        {"LIBFIXTURE.SO", "fixture.dll"},
        {"LibFixture.So", "Fixture"},
    };
    for (const auto& c : cases) {
        // The folder is emptied first, since the file of the previous case differs only in case
        // and would match this name too.
        fs::remove_all(folder());
        fs::create_directories(folder());
        install(c.file);
        auto lib = Library::load(folder(), c.dll);
        ASSERT_TRUE(lib) << c.file << " as " << c.dll;
        // The path keeps the spelling found on disk, not the lower-case name derived from the DLL
        // name.
        EXPECT_EQ(lib->path().filename(), c.file);
        // The plug-in exports plain "FixtureAdd", so this lookup succeeds only if the decoration
        // is stripped.
        auto add = lib->function<int32_t(int32_t, int32_t)>("_FixtureAdd@8");
        ASSERT_NE(add, nullptr);
        EXPECT_EQ(add(40, 2), 42);
    }
}

TEST_F(LibraryTest, FindsDecoratedPlainAndDataExports) {
    install("libfixture.so");
    auto lib = Library::load(folder(), "FIXTURE.DLL");
    ASSERT_TRUE(lib);
    EXPECT_EQ(lib->find("FixtureAdd"), lib->find("_FixtureAdd@8"));
    EXPECT_NE(lib->find("FixtureAdd"), nullptr);
    // A real leading underscore is found by its own name.
    auto under = lib->function<int32_t()>("_FixtureUnderscored");
    ASSERT_NE(under, nullptr);
    EXPECT_EQ(under(), 7);
    // A data export is found as the address of the variable, so the pointer is cast and read, not
    // called.
    auto value = static_cast<int32_t*>(lib->find("fixtureValue"));
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(*value, 42);

    // Export names are matched with their case, unlike file names: "fixtureadd" does not find
    // "FixtureAdd".
    const char* absent[] = {"Missing", "_Missing@4", "", "fixtureadd",
                            // exports of the libraries it depends on are not its own
                            "malloc", "_malloc@4", "dlopen"};
    for (const char* name : absent) EXPECT_EQ(lib->find(name), nullptr) << name;
}

TEST_F(LibraryTest, SearchesNoOtherFolder) {
    // The library lies beside the folder, in its parent and in the working
    // folder: none of them counts.
    install("libfixture.so", root_.dir());
    // The working folder belongs to the whole process, so it is put back at the end. The checks in
    // between are EXPECT, which lets a failed one still reach that line.
    const fs::path previous = fs::current_path();
    fs::current_path(root_.dir());
    EXPECT_FALSE(Library::load(folder(), "FIXTURE.DLL"));
    EXPECT_FALSE(Library::load(folder(), "..\\FIXTURE.DLL"));
    EXPECT_FALSE(Library::load(folder(), "../libfixture.so"));
    // An empty folder never turns into a bare-name load.
    EXPECT_FALSE(Library::load("", "FIXTURE.DLL"));
    // A relative folder is taken from the working folder.
    install("libfixture.so");
    EXPECT_TRUE(Library::load("product", "FIXTURE.DLL"));
    fs::current_path(previous);
}

TEST_F(LibraryTest, RefusesWhatIsNotALoadableLibrary) {
    // The temporary stream is closed at the end of the statement, so the junk is on disk before
    // the load.
    std::ofstream(folder() / "libjunk.so") << "not an ELF file";
    EXPECT_FALSE(Library::load(folder(), "JUNK.DLL"));
    // The name matches what "DIR.DLL" maps to, but it is a folder and must be refused as well.
    fs::create_directories(folder() / "libdir.so");
    EXPECT_FALSE(Library::load(folder(), "DIR.DLL"));
    EXPECT_FALSE(Library::load(root_.dir() / "missing", "FIXTURE.DLL"));
}

TEST_F(LibraryTest, UnloadsOnDestruction) {
    install("libfixture.so");
    const std::string path = (folder() / "libfixture.so").string();
    {
        auto lib = Library::load(folder(), "FIXTURE.DLL");
        ASSERT_TRUE(lib);
        // With RTLD_NOLOAD dlopen returns a handle only for a library that is already loaded. That
        // handle adds a reference, so it must be closed again or the library would outlive `lib`
        // and the last check would fail.
        void* again = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(again, nullptr);
        dlclose(again);
    }
    EXPECT_EQ(dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
}
