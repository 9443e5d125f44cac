// The files of the update road as the program and the installer both read
// them: each is taken whole or refused whole, and an update plan touches
// only what the installation owns and keeps what the program needs.

#include <UpdateFormats.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

using namespace updatefiles;

namespace {

// Both have the accepted form, 32 lower-case hex digits, and differ, so a row can give one path
// two conflicting hashes.
const std::string kHash = "0123456789abcdef0123456789abcdef";
const std::string kOtherHash = "fedcba9876543210fedcba9876543210";
// The installer and the main program, the lines every manifest starts with here.
const std::string kHead = "Updater," + kHash + "\nbin/64bit/QuorvelLive," + kHash + "\n";
// Also the counterpart for the last row of the first table: LibCastrel.so comes first there, and
// the clash appears only once this line is read.
const std::string kTail = "bin/64bit/libcastrel.so," + kHash + "\n";

// Each row's lines stand right after the main program's line, before a
// library's line that a reader stopping early would leave out.
TEST(ManifestReader, TakesAManifestWholeOrRefusesItWhole)
{
    const Refusal None = Refusal::None;
    const Refusal Malformed = Refusal::Malformed;
    const struct {
        const char* name;
        // Raw text, line ends included. The NUL row passes its length, 11, because a string built
        // from a plain literal would stop at the NUL after "bin/a". The bytes C0 AF are a two-byte
        // spelling of "/", which UTF-8 forbids.
        std::string lines;
        Refusal refusal;
    } rows[] = {
        {"nothing more", "", None},
        {"a blank line", "\n", None},
        {"CR LF", "doc/a.txt," + kHash + "\r\n", None},
        {"a path twice with one hash", "doc/a.txt," + kHash + "\ndoc/a.txt," + kHash + "\n", None},
        {"non-ASCII and a blank", "data/文字/两 个.txt," + kHash + "\n", None},
        {"an empty path", ",d41d8cd98f00b204e9800998ecf8427e\n", Malformed},
        {"no comma", "doc/a.txt\n", Malformed},
        {"three fields", "doc/a,b.txt," + kHash + "\n", Malformed},
        {"no hash", "doc/a.txt,\n", Malformed},
        {"a short hash", "doc/a.txt,0123\n", Malformed},
        {"an upper-case hash", "doc/a.txt,0123456789ABCDEF0123456789ABCDEF\n", Malformed},
        {"a hash with a blank", "doc/a.txt, " + kHash + "\n", Malformed},
        {"a path leaving the root", "../x.so," + kHash + "\n", Malformed},
        {"a path leaving the root deeper", "bin/../../x.so," + kHash + "\n", Malformed},
        {"backslashes leaving the root", "bin\\..\\x.so," + kHash + "\n", Malformed},
        {"an absolute path", "/usr/lib/x.so," + kHash + "\n", Malformed},
        {"a backslash-absolute path", "\\x.so," + kHash + "\n", Malformed},
        {"a drive", "C:/x.so," + kHash + "\n", Malformed},
        {"a dot part", "bin/./x.so," + kHash + "\n", Malformed},
        {"an empty part", "bin//x.so," + kHash + "\n", Malformed},
        {"a trailing slash", "bin/x/," + kHash + "\n", Malformed},
        {"a control character", "bin/a\tb.so," + kHash + "\n", Malformed},
        {"a NUL", std::string("bin/a\0b.so,", 11) + kHash + "\n", Malformed},
        {"no UTF-8", "bin/\xff.so," + kHash + "\n", Malformed},
        {"an overlong UTF-8 slash", "bin\xc0\xaf" "x.so," + kHash + "\n", Malformed},
        {"a path twice with two hashes", "doc/a.txt," + kHash + "\ndoc/a.txt," + kOtherHash + "\n", Malformed},
        {"another case of a listed path", "bin/64bit/quorvellive," + kHash + "\n", Malformed},
        {"another case of a later path", "bin/64bit/LibCastrel.so," + kHash + "\n", Malformed},
    };
    for (const auto& row : rows) {
        const std::string text = kHead + row.lines + kTail;
        const Read<Manifest> read = readManifest(text);
        EXPECT_EQ(read.refusal(), row.refusal) << row.name << ": " << read.reason();
        if (row.refusal == None) {
            // Finding the tail's library proves that reading went on past the row's lines to the
            // end.
            EXPECT_EQ(read.value().count("bin/64bit/libcastrel.so"), 1u) << row.name;
            // Writing, reading and writing again must give the same text, so nothing is lost or
            // altered on the way.
            EXPECT_EQ(manifestText(read.value()), manifestText(readManifest(manifestText(read.value())).value()));
        } else {
            // A refused manifest hands out no entries, not even the good ones read before the bad
            // line, so a caller can't act on part of it.
            EXPECT_TRUE(read.value().empty()) << row.name;
            EXPECT_NE(read.reason().find("the manifest's line "), std::string::npos) << row.name << ": " << read.reason();
        }
    }
}

// What may be no manifest at all, or one cut short: fetching it again may help.
TEST(ManifestReader, TellsATextCutShortFromAWholeOne)
{
    // The row cut after a whole line lacks just the final newline. Its last hash has all 32
    // digits, yet the text counts as incomplete, since only a line end shows that a line is
    // finished. An HTML page is incomplete on its own but malformed after a valid entry.
    const struct {
        const char* name;
        std::string text;
        Refusal refusal;
    } rows[] = {
        {"empty", "", Refusal::Incomplete},
        {"an error page", "<html><body>502 Bad Gateway</body></html>\n", Refusal::Incomplete},
        {"blank lines", "\n\r\n\n", Refusal::Incomplete},
        {"cut mid-line", kHead + "bin/64bit/libcastrel.so,0123", Refusal::Incomplete},
        {"cut after a whole line", kHead.substr(0, kHead.size() - 1), Refusal::Incomplete},
        {"an error page after an entry", kHead + "<html>\n", Refusal::Malformed},
    };
    for (const auto& row : rows)
        EXPECT_EQ(readManifest(row.text).refusal(), row.refusal) << row.name << ": " << readManifest(row.text).reason();
}

TEST(OwnedListReader, TakesPathsInsideTheRootOrNothing)
{
    // CR LF, a blank line and a repeated path are all accepted, and the repeat collapses into one
    // entry.
    EXPECT_EQ(readOwnedList("Updater\nbin/64bit/QuorvelLive\r\n\nbin/64bit/QuorvelLive\n").value(),
              (OwnedFiles{"Updater", "bin/64bit/QuorvelLive"}));
    // The writer sorts: "a/c" comes before "b" although it was given second.
    EXPECT_EQ(ownedListText({"b", "a/c"}), "a/c\nb\n");
    // Each bad path stands between two good ones, so neither skipping it nor stopping at it would
    // pass.
    for (const char* bad : {"../x", "/etc/passwd", "bin//x", "bin/./x", "C:x", "a\\..\\..\\x", "\xfe"}) {
        const Read<OwnedFiles> read = readOwnedList(std::string("Updater\n") + bad + "\nbin/64bit/QuorvelLive\n");
        EXPECT_FALSE(read.ok()) << bad;
        EXPECT_TRUE(read.value().empty()) << bad;
    }
}

TEST(UpdateListReader, TakesTheListTheProgramWritesAndNothingElse)
{
    // The expected text fixes the mixed line ends: deleted paths end in LF, while headings and
    // updated paths end in CR LF.
    const UpdatePlan plan{{"doc/old.txt"}, {"bin/64bit/libcastrel.so", "Updater"}};
    const std::string text = updateListText(plan);
    EXPECT_EQ(text, "DeletedFiles:\r\ndoc/old.txt\nUpdatedFiles:\r\nbin/64bit/libcastrel.so\r\nUpdater\r\n");
    EXPECT_EQ(readUpdateList(text).value(), plan);
    EXPECT_EQ(readUpdateList("DeletedFiles:\nUpdatedFiles:\n").value(), UpdatePlan{});
    // Repeats collapse, and a path in both sections counts as updated only: b is listed under each
    // heading but is left out of the deletions, giving a to delete and b and c to write.
    EXPECT_EQ(readUpdateList("DeletedFiles:\r\na\nb\na\nUpdatedFiles:\r\nb\r\nc\r\nc\r\n").value(),
              (UpdatePlan{{"a"}, {"b", "c"}}));

    // Both headings must be there, once each, deletions first and with nothing before them. Paths
    // outside the root are refused in either section.
    const char* const refused[] = {
        "",
        "DeletedFiles:\r\n",
        "UpdatedFiles:\r\nUpdater\r\n",
        "Updater\r\nDeletedFiles:\r\nUpdatedFiles:\r\n",
        "DeletedFiles:\r\n\nUpdatedFiles:\r\n../x\r\n",
        "DeletedFiles:\r\n/etc/passwd\nUpdatedFiles:\r\n",
        "DeletedFiles:\r\nUpdatedFiles:\r\nDeletedFiles:\r\n",
        "DeletedFiles:\r\nUpdatedFiles:\r\nUpdatedFiles:\r\n",
    };
    for (const char* text : refused)
        EXPECT_FALSE(readUpdateList(text).ok()) << text;
}

TEST(JournalReader, KnowsItsStatesAndKeepsWhatTheInstallerWrote)
{
    // The unknown key appended below is tolerated but not kept: writing the journal again gives
    // the text without it. A reader can thus take a journal that has keys it doesn't know.
    UpdateJournal journal;
    journal.state = kJournalApplying;
    journal.programFolder = "/opt/q/bin/64bit";
    journal.root = "/opt/q";
    journal.resumed = 2;
    journal.tag = "00112233aabbccdd";
    const Read<UpdateJournal> read = readJournal(journalText(journal) + "added-later=1\n");
    ASSERT_TRUE(read.ok()) << read.reason();
    EXPECT_EQ(journalText(read.value()), journalText(journal));

    // In turn: no text, an unknown state, no root, a count that isn't a number, a tag that would
    // work as a path, and a line without "=".
    for (const char* text : {"", "state=done\nroot=/opt/q\n", "state=failed\n", "state=failed\nroot=/q\nresumed=x\n",
                             "state=failed\nroot=/q\ntag=../../x\n", "state=failed\nroot=/q\ngarbage\n",
                             // Found by fuzzing: a value ending in CR, which a CR LF line end takes off.
                             "state=failed\nroot=/q\r\r\n"})
        EXPECT_FALSE(readJournal(text).ok()) << text;
}

// Which plans an installation lets through: it owns its installer, its
// program, the library the program needs, another library, a plug-in and
// some data; beside the owned files stands another program's file.
TEST(UpdatePlanCheck, TouchesOnlyOwnedFilesAndKeepsWhatTheProgramNeeds)
{
    // Eight files, so the row that deletes half removes four, the largest share shown here to be
    // allowed.
    const OwnedFiles owned{"Updater",
                           "bin/64bit/QuorvelLive",
                           "bin/64bit/libCastrel_Common.so",
                           "bin/64bit/libold.so",
                           "obs-plugins/64bit/quorvel-sources.so",
                           "data/a.txt",
                           "data/b.txt",
                           "data/c.txt"};
    // libc.so.6 is needed but not owned. The empty plan still passes, so a library that comes from
    // the system doesn't block an update.
    const std::vector<std::string> needs{"libCastrel_Common.so", "libc.so.6"};
    const struct {
        const char* name;
        // Deletions first, then files written. Dropping libCastrel_Common.so is refused on its own
        // but allowed when the same plan writes libCastrel_Common.so.2, which takes its place.
        UpdatePlan plan;
        bool allowed;
    } rows[] = {
        {"nothing", {}, true},
        {"replaces and adds", {{}, {"bin/64bit/QuorvelLive", "data/new.txt"}}, true},
        {"drops a library the program doesn't need", {{"bin/64bit/libold.so"}, {}}, true},
        {"drops data", {{"data/a.txt", "data/b.txt"}, {"data/d.txt"}}, true},
        {"a new soname of a needed library", {{"bin/64bit/libCastrel_Common.so"}, {"bin/64bit/libCastrel_Common.so.2"}},
         true},
        {"deletes another program's file", {{"bin/other-tool"}, {}}, false},
        {"deletes the main program", {{"bin/64bit/QuorvelLive"}, {}}, false},
        {"deletes the installer", {{"Updater"}, {}}, false},
        {"deletes a needed library", {{"bin/64bit/libCastrel_Common.so"}, {}}, false},
        {"deletes a plug-in", {{"obs-plugins/64bit/quorvel-sources.so"}, {}}, false},
        {"deletes and writes one file", {{"data/a.txt"}, {"data/a.txt"}}, false},
        {"writes the list of owned files", {{}, {kOwnedListPath}}, false},
        {"deletes more than half", {{"data/a.txt", "data/b.txt", "data/c.txt", "bin/64bit/libold.so", "bin/64bit/x"}, {}},
         false},
        {"deletes half", {{"data/a.txt", "data/b.txt", "data/c.txt", "bin/64bit/libold.so"}, {}}, true},
    };
    for (const auto& row : rows) {
        const PlanCheck check = checkPlan(owned, row.plan, needs);
        EXPECT_EQ(check.allowed, row.allowed) << row.name << ": " << check.reason;
        // A reason is given exactly when the plan is refused.
        EXPECT_EQ(check.reason.empty(), row.allowed) << row.name;
    }
    // Even an empty plan is refused when the owned files don't include the installer.
    OwnedFiles withoutInstaller = owned;
    withoutInstaller.erase("Updater");
    EXPECT_FALSE(checkPlan(withoutInstaller, {}, needs).allowed);

    // A manifest that leaves files out deletes them: the plan made from it.
    Manifest installed;
    // Every owned file starts with the same hash, so the manifest below decides alone what counts
    // as changed.
    for (const std::string& path : owned)
        installed[path] = kHash;
    // Updater keeps its hash and is left alone, QuorvelLive has a new one, and data/new.txt wasn't
    // installed. The other six of the eight owned files are missing here and so become deletions.
    const Manifest manifest{{"Updater", kHash}, {"bin/64bit/QuorvelLive", kOtherHash}, {"data/new.txt", kHash}};
    const UpdatePlan plan = planUpdate(installed, manifest);
    EXPECT_EQ(plan.updatedFiles, (std::vector<std::string>{"bin/64bit/QuorvelLive", "data/new.txt"}));
    EXPECT_EQ(plan.deletedFiles.size(), 6u);
    // Six of eight is more than half, and the needed library and the plug-in are among them.
    EXPECT_FALSE(checkPlan(owned, plan, needs).allowed);
}

TEST(ProgramLibraries, AreTheNamesAnElfProgramAsksFor)
{
    // Uses the running test program as the sample: on Linux /proc/self/exe opens its own
    // executable. It must be linked dynamically against glibc for the name below to be found.
    std::ostringstream bytes;
    bytes << std::ifstream("/proc/self/exe", std::ios::binary).rdbuf();
    const std::string self = bytes.str();
    // Takes the file's bytes, not a path, which lets the loop below pass shortened copies. The
    // first 64 bytes are just the header of a 64-bit ELF file. Text that is empty, not ELF or cut
    // short gives an empty list.
    const std::vector<std::string> names = neededLibraries(self);
    EXPECT_NE(std::find(names.begin(), names.end(), "libc.so.6"), names.end());
    // The section table stands at the end: a program cut short has none.
    for (const std::string& text : {std::string(), std::string("#!/bin/sh\n"), self.substr(0, 64), self.substr(0, 4096)})
        EXPECT_TRUE(neededLibraries(text).empty()) << text.size();
}

} // namespace
