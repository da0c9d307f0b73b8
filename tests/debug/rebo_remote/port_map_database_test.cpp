// The port-map database: the file format as load reads it, the file's path, the entries, and the
// process description checked against the system.
#include "debug/rebo_remote/port_map_database.h"
#include "tests/support/line_child.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

namespace {

// A database whose texts are marked, so that a load that changes none of them shows.
std::unique_ptr<PortMapDatabase> marked() {
    // The constructor fills these texts from the running process, so each is overwritten with a
    // letter that no row of the tests could confuse with a real value.
    std::unique_ptr<PortMapDatabase> db(new PortMapDatabase("target.xml"));
    db->setPid("P");
    db->setHostname("H");
    db->setUser("U");
    db->setStartTime("S");
    db->setWorkingDirectory("W");
    db->setSimulatorType("T");
    return db;
}

// An untouched database from marked() reads "P|H|U|S|W|T". Entries follow in their stored order as
// type, id, port, so both a changed order and a missing element show in the text.
std::string describe(const PortMapDatabase& db) {
    std::string out = db.pid() + "|" + db.hostname() + "|" + db.user() + "|" + db.startTime() + "|" +
                      db.workingDirectory() + "|" + db.simulatorType();
    for (const auto& e : db.entries())
        out += " [" + e->type() + "," + e->id() + "," + e->port() + "]";
    return out;
}

// The answers come from a Python child, so the expected values are worked out independently of the
// code under test.
std::unique_ptr<vltest::LineChild> oracle() {
    return std::unique_ptr<vltest::LineChild>(new vltest::LineChild(
        {vltest::pythonPath(), vltest::sourceDir() + "/tests/debug/rebo_remote/process_oracle.py"}));
}

// The tests expect this on stdout, whereas a file that cannot be opened is reported on stderr.
const std::string kError = "error in portmap db file.\n";

TEST(PortMapDatabase, LoadReadsTheFileFormat) {
    // A load that fails may still have changed something, so each row gives both the resulting
    // texts and the printed message.
    struct Row {
        const char* name;
        std::string file;
        std::string expected; // describe() after the load
        std::string printed;
    };
    // Exactly kMaxToken characters are still accepted as one token. The last row adds a single 'y'
    // and expects the error.
    const std::string longToken(PortMapDatabase::kMaxToken, 'x');
    // Tags count only as whole tokens between blanks. "<pid>42</pid>" is one unknown token and is
    // skipped, so P stays. In "</pid><hostname>" the closing tag is not recognised: 42 has already
    // been stored and remains, but the load ends with the error and H is untouched. The simulator
    // type is simply the next token, so an empty element stores "</simulatortype>" itself and then
    // finds no closing tag. An instance is added only once its end tag has been read, which is why
    // a root end inside it leaves no entry.
    const Row rows[] = {
        {"only the root tags", "<portmap-db>\n</portmap-db>\n", "P|H|U|S|W|T", ""},
        {"tag glued to its value is skipped", "<portmap-db> <pid>42</pid> </portmap-db>", "P|H|U|S|W|T", ""},
        {"separated value", "<portmap-db> <pid> 42 </pid> </portmap-db>", "42|H|U|S|W|T", ""},
        {"closing tag glued to the next", "<portmap-db> <pid> 42 </pid><hostname> h </hostname> </portmap-db>",
         "42|H|U|S|W|T", kError},
        {"blank value", "<portmap-db> <user>    </user> </portmap-db>", "P|H||S|W|T", ""},
        {"value with inner blanks", "<portmap-db>\n<hostname>  my\thost \n</hostname></portmap-db>",
         "P|my\thost|U|S|W|T", kError}, // "</hostname></portmap-db>" is one token
        {"start time keeps its line breaks", "<portmap-db>\n<starttime>\nThu Jan  1 00:00:00 1970\n</starttime>\n"
                                             "</portmap-db>",
         "P|H|U|\nThu Jan  1 00:00:00 1970\n|W|T", ""},
        {"two instances with one id",
         "<portmap-db> <instance> <id> a </id> <type> t1 </type> <port> 1 </port> </instance>"
         " <instance> <id> b </id> <type> t2 </type> <port> 2 </port> </instance>"
         " <instance> <port> 3 </port> <type> t3 </type> <id> a </id> </instance> </portmap-db>",
         "P|H|U|S|W|T [t2,b,2] [t3,a,3]", ""},
        {"an instance lacking elements takes none of the last one's",
         "<portmap-db> <instance> <id> a </id> <type> t </type> <port> 1 </port> </instance>"
         " <instance> <id> b </id> </instance> </portmap-db>",
         "P|H|U|S|W|T [t,a,1] [,b,]", ""},
        {"root end inside an instance", "<portmap-db> <instance> <id> a </id> </portmap-db> ", "P|H|U|S|W|T",
         kError},
        {"empty simulator type", "<portmap-db> <simulatortype> </simulatortype> </portmap-db>",
         "P|H|U|S|W|</simulatortype>", kError},
        {"simulator type is one token", "<portmap-db> <simulatortype> kel tis </simulatortype> </portmap-db>",
         "P|H|U|S|W|kel", kError},
        {"unknown tokens skipped", "<portmap-db> junk <x> <instance> junk <id> i </id> </instance> </portmap-db>",
         "P|H|U|S|W|T [,i,]", ""},
        {"wrong first token", "<portmap> </portmap-db>", "P|H|U|S|W|T", kError},
        {"empty file", "", "P|H|U|S|W|T", kError},
        {"no end", "<portmap-db> <pid> 1 </pid>", "1|H|U|S|W|T", kError},
        {"value runs to the end", "<portmap-db> <user> u", "P|H|u|S|W|T", kError},
        {"opening tag at the end", "<portmap-db> <user>", "P|H|U|S|W|T", kError},
        {"token of the longest length", "<portmap-db> " + longToken + " </portmap-db>", "P|H|U|S|W|T", ""},
        {"token too long", "<portmap-db> " + longToken + "y </portmap-db>", "P|H|U|S|W|T", kError},
    };
    vltest::TempDir dir;
    // Sends the bare file name "target.xml" to the temporary directory, so neither the working
    // directory nor the user's own setting plays a part.
    vltest::ScopedEnv keltis("KELTISPATH", dir.path().c_str());
    for (const Row& row : rows) {
        dir.write("target.xml", row.file);
        // Every row needs a new database, because a load keeps earlier entries and leaves texts
        // alone that the file does not mention.
        auto db = marked();
        testing::internal::CaptureStdout();
        db->load();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), row.printed) << row.name;
        EXPECT_EQ(describe(*db), row.expected) << row.name;
    }
}

TEST(PortMapDatabase, LoadAddsToWhatIsThere) {
    vltest::TempDir dir;
    vltest::ScopedEnv keltis("KELTISPATH", dir.path().c_str());
    dir.write("target.xml", "<portmap-db> <instance> <id> b </id> <type> new </type> <port> 9 </port> </instance> "
                            "</portmap-db>");
    auto db = marked();
    db->add(std::unique_ptr<PortMapEntry>(new PortMapEntry("t", "a", "1")));
    db->add(std::unique_ptr<PortMapEntry>(new PortMapEntry("old", "b", "2")));
    db->load();
    // The loaded b replaces the old entry with that id, a stays because the file does not name it,
    // and the six texts keep their marks.
    EXPECT_EQ(describe(*db), "P|H|U|S|W|T [t,a,1] [new,b,9]");
}

TEST(PortMapDatabase, MissingFileIsReportedLikePerror) {
    vltest::TempDir dir;
    vltest::ScopedEnv keltis("KELTISPATH", dir.path().c_str());
    auto db = marked();
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    db->load();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // The message carries the bare file name, not the path with the directory in which the file
    // was looked for.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "error: cannot open portmap database file `target.xml': No such file or directory\n");
    EXPECT_EQ(describe(*db), "P|H|U|S|W|T");
}

TEST(PortMapDatabase, PathFollowsKeltispath) {
    // Built once, before the variable is changed, so the rows also show that path() reads
    // KELTISPATH at each call and not in the constructor.
    PortMapDatabase db("target.xml");
    const struct {
        const char* keltis; // null: unset
        const char* path;
    } rows[] = {{nullptr, "target.xml"}, {"/tmp/pm", "/tmp/pm/target.xml"}, {"", "/target.xml"}};
    // Set but empty differs from unset: an empty value still gets the slash and gives
    // "/target.xml", while an unset one leaves the name relative.
    for (const auto& row : rows) {
        vltest::ScopedEnv keltis("KELTISPATH", row.keltis);
        EXPECT_EQ(db.path(), row.path) << (row.keltis ? row.keltis : "(unset)");
    }
    {
        vltest::ScopedEnv keltis("KELTISPATH", "");
        EXPECT_EQ(PortMapDatabase().path(), "/.ktdbg.db");
    }

    // Unset: the file is looked for in the working directory.
    vltest::TempDir dir;
    dir.write("target.xml", "<portmap-db> <user> here </user> </portmap-db>");
    // With a null buffer glibc allocates the result itself, hence the free at the end.
    char* saved = ::getcwd(nullptr, 0);
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    vltest::ScopedEnv keltis("KELTISPATH", nullptr);
    db.load();
    EXPECT_EQ(db.user(), "here");
    db.removeFile();
    // The check uses the full path, so it does not depend on the working directory. A nonzero
    // result means that the file is gone.
    EXPECT_NE(::access(dir.file("target.xml").c_str(), F_OK), 0);
    // The working directory belongs to the whole process, so it is put back for later tests and
    // before dir goes out of scope.
    ASSERT_EQ(::chdir(saved), 0);
    std::free(saved);
}

TEST(PortMapDatabase, RemoveFileDeletesAnExistingFileAndSaysNothing) {
    vltest::TempDir dir;
    vltest::ScopedEnv keltis("KELTISPATH", dir.path().c_str());
    PortMapDatabase db("target.xml");
    dir.write("target.xml", "anything");
    // A neighbour in the same directory, to show that only the database's own file is deleted.
    dir.write("other.xml", "kept");
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    db.removeFile();
    db.removeFile(); // missing now
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_NE(::access(dir.file("target.xml").c_str(), F_OK), 0);
    EXPECT_EQ(::access(dir.file("other.xml").c_str(), F_OK), 0);
}

TEST(PortMapDatabase, AddReplacesByIdAndMovesToTheEnd) {
    PortMapDatabase db;
    for (const char* id : {"a", "b", "c"})
        db.add(std::unique_ptr<PortMapEntry>(new PortMapEntry("t", id, "1")));
    // From a, b, c this makes b, c, a, with the new a at index 2. Adding "A" then makes four
    // entries, since it matches no existing id.
    db.add(std::unique_ptr<PortMapEntry>(new PortMapEntry("new", "a", "2")));
    db.add(std::unique_ptr<PortMapEntry>(new PortMapEntry("t", "A", "3"))); // ids are case-sensitive
    ASSERT_EQ(db.entries().size(), 4u);
    EXPECT_EQ(db.entries()[2]->id(), "a");
    EXPECT_EQ(db.entries()[2]->type(), "new");
    EXPECT_EQ(db.find("a")->port(), "2");
    EXPECT_EQ(db.find("z"), nullptr);
    db.remove("b");
    // Removing an unknown id changes nothing: four entries less b leaves the three expected below.
    db.remove("z");
    EXPECT_EQ(db.entries().size(), 3u);
    db.clear();
    EXPECT_TRUE(db.entries().empty());
}

TEST(PortMapDatabase, ProcessDescriptionAgreesWithTheSystem) {
    auto py = oracle();
    // The clock may tick while the database is being built, so the time is asked for on both sides
    // and the start time may equal either answer.
    const std::string before = py->ask("ctime");
    PortMapDatabase db("target.xml");
    const std::string after = py->ask("ctime");
    // The child's parent is this test process, so its ppid is the pid that the database should
    // hold.
    EXPECT_EQ(db.pid(), py->ask("ppid"));
    EXPECT_EQ(db.user(), py->ask("user"));
    EXPECT_EQ(db.hostname(), py->ask("host"));
    EXPECT_EQ(db.workingDirectory(), py->ask("cwd"));
    EXPECT_EQ(db.simulatorType(), "keltis");
    // The length of ctime's text without its line break, as in "Thu Jan  1 00:00:00 1970".
    EXPECT_EQ(db.startTime().size(), 24u);
    EXPECT_TRUE(db.startTime() == before || db.startTime() == after) << db.startTime() << " " << before;
    EXPECT_EQ(db.fileName(), "target.xml");
    EXPECT_EQ(PortMapDatabase().fileName(), ".ktdbg.db");
}

TEST(PortMapDatabase, NumbersAreReadLikeStrtol) {
    auto py = oracle();
    static const char digits[] = "0123456789abcdef";
    // Besides signs, leading blanks and trailing letters, the list goes past the integer widths:
    // 4294967297 is 2^32 + 1, and the twenty-digit numbers do not fit in 64 bits.
    for (const char* text : {" 42", "-1", "12abc", "x", "4294967297", "", "+7", "\t\n 8", "99999999999999999999",
                             "-99999999999999999999", "0x10"}) {
        // The text is sent as hex digits because some inputs hold blanks or a line break, which
        // would otherwise stand raw in the question. " 42" becomes "203432", and an empty text
        // adds nothing.
        std::string hex;
        for (const char* p = text; *p; ++p) {
            // The cast keeps the index within 0 to 15 even where plain char is signed. The high
            // half of the byte goes first.
            hex += digits[uint8_t(*p) >> 4];
            hex += digits[uint8_t(*p) & 15];
        }
        EXPECT_EQ(std::to_string(portMapNumber(text)), py->ask("strtol " + hex)) << '"' << text << '"';
    }
}

} // namespace
