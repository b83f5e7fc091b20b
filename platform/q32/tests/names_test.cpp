/*
 * Checks the functions that join, split, strip and expand path names, with most care given to the
 * 260-byte bound on their buffers. Cases run from tables, and each output goes into a buffer whose
 * fill or guard bytes reveal a stray write, or into one that ends at an unreadable page. Long-name
 * tests build real folders, because aliases are resolved against what is on disk. Two functions
 * compiled as C are called as well, to show that both languages agree on the interface.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/q32/q32krnld.h"
#include "platform/win/testing/temp_root.h"

namespace fs = std::filesystem;

// Declared by hand with C linkage so that the names match the definitions compiled as C.
extern "C" int q32JoinFromC(char* path, const char* name);
extern "C" size_t q32FileNameOffsetFromC(void);

namespace {

// A 260-byte output buffer with guard bytes behind it, to catch writes past
// the bound.
struct Out {
    char buf[Q32_MAX_PATH + 16];
    // Fills the whole buffer, so a function that forgets the terminator leaves visible marks in
    // the text.
    Out() { std::memset(buf, '#', sizeof buf); }
    bool guardIntact() const {
        for (std::size_t i = Q32_MAX_PATH; i < sizeof buf; ++i)
            if (buf[i] != '#') return false;
        return true;
    }
    // Reads up to the first zero, so it may be called only after something has put a terminated
    // string in buf.
    std::string str() const { return buf; }
};

const char* const kRuleFile = "~ Files in this folder are automatically encrypted and decrypted.acl";

}  // namespace

TEST(Names, AppendJoinsWithOneSeparator) {
    struct Case {
        const char* path;
        const char* name;
        const char* joined;
    };
    // Exactly one slash joins the parts, whichever side already has one. An empty path gets none,
    // since that would turn a relative name into an absolute one.
    const Case cases[] = {
        {"/opt/ostrival", "SECURDIR.LST", "/opt/ostrival/SECURDIR.LST"},
        {"/opt/ostrival/", "SECURDIR.LST", "/opt/ostrival/SECURDIR.LST"},
        {"/opt/ostrival", "/SECURDIR.LST", "/opt/ostrival/SECURDIR.LST"},
        {"/", "etc", "/etc"},
        {"", "file.txt", "file.txt"},
        {"/data", kRuleFile, "/data/~ Files in this folder are automatically encrypted and decrypted.acl"},
    };
    for (const Case& c : cases) {
        Out out;
        std::strcpy(out.buf, c.path);
        EXPECT_EQ(NameAppendFile(out.buf, c.name), 1);
        EXPECT_EQ(out.str(), c.joined);
    }
    char viaC[Q32_MAX_PATH] = "/a";
    EXPECT_EQ(q32JoinFromC(viaC, "b"), 1);
    EXPECT_STREQ(viaC, "/a/b");
}

TEST(Names, AppendRefusesAResultPastTheBound) {
    Out out;
    std::string folder(250, 'f');
    std::strcpy(out.buf, folder.c_str());
    // 250 + 1 + 9 characters. The separator counts too, and so does the final zero.
    EXPECT_EQ(NameAppendFile(out.buf, "123456789"), 0);  // 260 characters need 261 bytes
    EXPECT_EQ(errno, ENAMETOOLONG);
    EXPECT_EQ(out.str(), folder);  // left as it was
    EXPECT_TRUE(out.guardIntact());
    EXPECT_EQ(NameAppendFile(out.buf, "12345678"), 1);  // 259 characters fit
    EXPECT_EQ(out.str().size(), 259u);
    EXPECT_TRUE(out.guardIntact());

    std::string tooLong(300, 'x');  // no terminator within a path field
    EXPECT_EQ(NameAppendFile(out.buf, tooLong.c_str()), 0);
    EXPECT_EQ(NameAppendFile(nullptr, "x"), 0);
}

namespace {

// A Q32_MAX_PATH buffer that ends where an unreadable page begins: reading
// one byte past it faults in every build, not only under AddressSanitizer.
class BufferAtPageEnd {
  public:
    // Leaves base_ null if either system call fails, so a test must check ok() before it uses
    // buf().
    BufferAtPageEnd() {
        page_ = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        void* m = ::mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) return;
        base_ = static_cast<char*>(m);
        // Only the second page is closed off; the first stays writable and holds the buffer.
        if (::mprotect(base_ + page_, page_, PROT_NONE) != 0) {
            ::munmap(base_, 2 * page_);
            base_ = nullptr;
        }
    }
    ~BufferAtPageEnd() {
        if (base_) ::munmap(base_, 2 * page_);
    }
    // A copy would unmap the same pages a second time.
    BufferAtPageEnd(const BufferAtPageEnd&) = delete;
    BufferAtPageEnd& operator=(const BufferAtPageEnd&) = delete;

    bool ok() const { return base_ != nullptr; }
    // Placed so that its last byte is the last byte of the first page; with 4096-byte pages it
    // starts at offset 3836.
    char* buf() const { return base_ + page_ - Q32_MAX_PATH; }

  private:
    std::size_t page_ = 0;
    char* base_ = nullptr;
};

}  // namespace

// A buffer changed in place holds Q32_MAX_PATH bytes, one fewer than the
// longest input field: its text is read within its own size, and a buffer
// filled to its end without a terminator is refused and left as it was.
TEST(Names, InPlaceBuffersAreReadWithinTheirOwnSize) {
    BufferAtPageEnd guarded;
    ASSERT_TRUE(guarded.ok());
    char* buf = guarded.buf();

    // Fills all the bytes and leaves no terminator, so a scan that goes on looking for one runs
    // into the closed page.
    std::memset(buf, 'p', Q32_MAX_PATH);
    errno = 0;
    EXPECT_EQ(NameAppendFile(buf, "name"), 0);
    EXPECT_EQ(errno, ENAMETOOLONG);
    errno = 0;
    EXPECT_EQ(NameStripExtension(buf), 0);
    EXPECT_EQ(errno, ENAMETOOLONG);
    EXPECT_EQ(std::string(buf, Q32_MAX_PATH), std::string(Q32_MAX_PATH, 'p'));

    // The longest text such a buffer holds is still taken.
    std::string longest(Q32_MAX_PATH - 1, 'p');
    longest.replace(longest.size() - 4, 4, ".txt");
    // Copies 259 characters and the zero, which fills the buffer exactly.
    std::memcpy(buf, longest.c_str(), Q32_MAX_PATH);
    EXPECT_EQ(NameStripExtension(buf), 1);
    EXPECT_EQ(std::string(buf), longest.substr(0, longest.size() - 4));
    // 257 characters plus "/n" make 259, the longest text that still leaves room for the zero.
    std::string folder(Q32_MAX_PATH - 3, 'f');
    std::memcpy(buf, folder.c_str(), folder.size() + 1);
    EXPECT_EQ(NameAppendFile(buf, "n"), 1);
    EXPECT_EQ(std::string(buf), folder + "/n");
}

TEST(Names, SplitsPathsIntoFolderNameAndExtension) {
    struct Case {
        const char* path;
        const char* folder;
        const char* name;
        const char* extension;
        const char* stripped;
    };
    // The extension starts after the last dot of the final part, so the dot in ann.d does not
    // count. A leading dot does: .profile strips to an empty name. A trailing dot gives an empty
    // extension but is still removed. The root folder keeps its slash, while other folders lose
    // theirs.
    const Case cases[] = {
        {"/home/ann/letter.doc", "/home/ann", "letter.doc", "doc", "/home/ann/letter"},
        {"/home/ann/archive.tar.GZ", "/home/ann", "archive.tar.GZ", "GZ", "/home/ann/archive.tar"},
        {"/home/ann.d/README", "/home/ann.d", "README", "", "/home/ann.d/README"},
        {"/letter.doc", "/", "letter.doc", "doc", "/letter"},
        {"letter.doc", "", "letter.doc", "doc", "letter"},
        {"/home/ann/", "/home/ann", "", "", "/home/ann/"},
        {"/home/ann/.profile", "/home/ann", ".profile", "profile", "/home/ann/"},
        {"/home/ann/name.", "/home/ann", "name.", "", "/home/ann/name"},
        {"*.doc", "", "*.doc", "doc", "*"},
        {"/data/~*.*", "/data", "~*.*", "*", "/data/~*"},
    };
    for (const Case& c : cases) {
        Out folder, name, ext, ext2;
        EXPECT_EQ(NameReturnPath(c.path, folder.buf), 1);
        EXPECT_EQ(NameReturnFileEx(c.path, name.buf), 1);
        EXPECT_EQ(NameReturnExtensionEx(c.path, ext.buf, Q32_MAX_PATH), 1);
        EXPECT_EQ(NameReturnExtension(c.path, ext2.buf), 1);
        EXPECT_EQ(folder.str(), c.folder) << c.path;
        EXPECT_EQ(name.str(), c.name) << c.path;
        EXPECT_EQ(ext.str(), c.extension) << c.path;
        EXPECT_EQ(ext2.str(), c.extension) << c.path;
        // Stripping works in place, so it gets its own copy of the path.
        char buf[Q32_MAX_PATH];
        std::strcpy(buf, c.path);
        EXPECT_EQ(NameStripExtension(buf), 1);
        EXPECT_STREQ(buf, c.stripped) << c.path;
    }
}

TEST(Names, ExtensionRespectsTheRoomGiven) {
    char small[4];
    EXPECT_EQ(NameReturnExtensionEx("/a/b.html", small, sizeof small), 0);  // "html" needs 5 bytes
    // A refused extension leaves an empty string, not the part that would have fitted.
    EXPECT_STREQ(small, "");
    EXPECT_EQ(NameReturnExtensionEx("/a/b.htm", small, sizeof small), 1);
    EXPECT_STREQ(small, "htm");
    // With no room at all, not even the terminator can be written.
    EXPECT_EQ(NameReturnExtensionEx("/a/b.htm", small, 0), 0);
}

TEST(Names, UnWildcardGivesOnePlainName) {
    struct Case {
        const char* name;
        const char* expanded;  // "" : refused
    };
    // The folder is dropped, then the wildcard characters, then a dot left at the end: __bootlk.*
    // becomes __bootlk. and then __bootlk. If nothing remains, as with *.*, the name is refused.
    const Case cases[] = {
        {"hvmini.osv", "hvmini.osv"},
        {"__bootlk.*", "__bootlk"},
        {"~!bootlk.*", "~!bootlk"},
        {"a*b.c", "ab.c"},
        {"a?b.t*t", "ab.tt"},
        {"README", "README"},
        {"/boot/io.sys", "io.sys"},
        {"/x/*/verylongname.te?t", "verylongname.tet"},
        {"archive.tar.*", "archive.tar"},
        {"*.*", ""},
        {"/x/??", ""},
    };
    for (const Case& c : cases) {
        char out[256];
        // The fill proves that a refusal writes an empty string itself.
        std::memset(out, '#', sizeof out);
        EXPECT_EQ(NameUnWildcard(c.name, out), *c.expanded ? 1 : 0) << c.name;
        EXPECT_STREQ(out, c.expanded) << c.name;
    }
    // The name must fit the 256-byte output with its zero.
    char out[256];
    EXPECT_EQ(NameUnWildcard(std::string(255, 'n').c_str(), out), 1);
    // Without the asterisk this is 257 characters, too long for the output. The name left by the
    // call before must be cleared too.
    EXPECT_EQ(NameUnWildcard((std::string(255, 'n') + "*.x").c_str(), out), 0);
    EXPECT_STREQ(out, "");
}

TEST(Names, LongNameOfTheRuleFileAlias) {
    osv::testing::TempRoot temp;
    fs::path folder = temp.dir() / "Secure Files";
    fs::create_directory(folder);
    std::ofstream(folder / kRuleFile) << "label";

    Out out;
    // Both parts are aliases: "Secure Files" loses its space and is cut to SECURE, and each is the
    // first of its kind in its folder, hence ~1.
    std::string shortPath = (temp.dir() / "SECURE~1" / "~FILES~1.ACL").string();
    ASSERT_LT(shortPath.size(), 200u);
    EXPECT_EQ(NameReturnLongName(shortPath.c_str(), out.buf, 0), 1);
    EXPECT_EQ(out.str(), (folder / kRuleFile).string());

    // The folder alias is valid but there is no second file of that form, and one unresolved part
    // fails the whole path.
    EXPECT_EQ(NameReturnLongName((temp.dir() / "SECURE~1" / "~FILES~2.ACL").c_str(), out.buf, 0), 0);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(out.str(), "");
}

TEST(Names, LongNameRefusesAResultPastTheBound) {
    osv::testing::TempRoot temp;
    // A folder whose long path is too long for the output while its short one fits.
    std::string longName(200, 'L');
    fs::path deep = temp.dir() / (longName + "1") / (longName + "2");
    fs::create_directories(deep);
    std::string shortPath = (temp.dir() / "LLLLLL~1" / "LLLLLL~1").string();
    Out out;
    EXPECT_EQ(NameReturnLongName(shortPath.c_str(), out.buf, 0), 0);
    EXPECT_EQ(errno, ENAMETOOLONG);
    EXPECT_EQ(out.str(), "");
    EXPECT_TRUE(out.guardIntact());
}

TEST(Names, FindRecordLayoutIsTheSameInC) {
    // The offset is computed by the C compiler and compared here, where the C++ tests read the
    // name at the same byte.
    EXPECT_EQ(q32FileNameOffsetFromC(), 44u);
}
