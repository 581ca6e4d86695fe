// SPDX-License-Identifier: MIT
// hearthmark-cli as a user runs it: the real binary as a child process against hearthmark-localservice on a
// generated data set, each test with its own home, preferences and launcher directory.
#include "CliText.h"

#include "core/AppState.h"
#include "core/OfflineStore.h"
#include "core/Preferences.h"
#include "core/VersionListModel.h"

#include "foundation/Files.h"
#include "foundation/Sha1.h"
#include "localservice/Generator.h"
#include "localservice/ZipWriter.h"

#include "installation/VersionPatch.h"
#include "metadata/VersionManifest.h"
#include "metadata/VersionPackage.h"
#include "support/LocalServiceProcess.h"
#include "support/RunTask.h"
#include "support/TestEnvironment.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <set>

using namespace hm;
using Json = nlohmann::json;

namespace {

// What one run of the program left behind. The exit code stays -1 when the child ended by a signal
// or, on the terminal path, could not be forked, so -1 cannot be mistaken for a status the program
// chose. After runOnTerminal the err field is empty, since both streams arrive mixed in out.
struct CliRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// GoogleTest builds a new fixture object for each test, so the home folder and the service start
// afresh each time and nothing stored by one test reaches another. A test usually starts the
// service, runs commands through run(), and then compares exit codes, output, the paths the
// service was asked for and the files below home.
class CliTest : public testing::Test {
protected:
    // The generated data set is shared between tests, so it is to be read and not written. A test
    // that needs other content copies the whole folder into a TempDir of its own and starts a
    // service on the copy.
    static std::filesystem::path data() { return test::LocalServiceProcess::sharedDataSet(); }

    // The root of what the child sees as its user's home: environment() points HOME and the XDG
    // folders at it or below it.
    test::TempDir home;
    // Null until a test starts a service. run() takes null to mean that no address is to be added
    // to the arguments, and resetting the pointer is how a test goes offline. Copy the URL out
    // before a reset, since there is nothing left to ask for it afterwards.
    std::unique_ptr<test::LocalServiceProcess> service;

    // The faults go to the service as its arguments, for example "--status" followed by
    // "/api/manifest=500" to make one path answer with an error. Calling this again replaces the
    // service: the new one is constructed first, and the assignment then destroys the old one.
    void startService(const QStringList& faults = {}) {
        service = std::make_unique<test::LocalServiceProcess>(data(), faults);
    }

    // Builds the child's environment in layers whose order matters: the system's own, then the
    // test's folders, then the removals, and last the caller's extras. The child therefore
    // inherits things like PATH but finds its preferences and data under this test's home.
    QProcessEnvironment environment(const std::map<QString, QString>& extra) const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        const QString root = QString::fromStdString(home.path().string());
        env.insert("HOME", root);
        env.insert("XDG_DATA_HOME", root + "/data");
        env.insert("XDG_CONFIG_HOME", root + "/config");
        env.insert("XDG_CACHE_HOME", root + "/cache");
        // These variables would let the developer's session leak into a test: a real keyring, a
        // configured service, a preset player, a colour choice or extra log lines. Without the bus
        // address a run has no session bus named in its environment, which the tests of the
        // signed-out state rely on.
        for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "HEARTHMARK_SERVICE_URL", "HEARTHMARK_TEST_PLAYER",
                                 "NO_COLOR", "QT_LOGGING_RULES"})
            env.remove(name);
        // The extras come after the removals so that a caller can put back what was just taken
        // out. account() does so with the bus address, and the colour test with NO_COLOR.
        for (const auto& [key, value] : extra)
            env.insert(key, value);
        // Returned by value, so a caller may go on changing its copy before it starts a process
        // with it.
        return env;
    }

    // Runs hearthmark-cli with the arguments; the service URL goes first when a service runs (unless the test
    // leaves it to the stored address).
    CliRun run(QStringList arguments, const std::map<QString, QString>& extra = {}, bool serviceOption = true) {
        // A new process object for each call: two calls share nothing but the files below home,
        // the service and, where account() is passed, the keyring. That is how the tests show that
        // a setting was really stored.
        QProcess process;
        process.setProcessEnvironment(environment(extra));
        // The two prepends run in reverse of the order wanted: the URL goes in front first, then
        // the option name in front of it. With {"versions"} the child gets --service-url, the URL,
        // versions. The comma keeps both under the one condition.
        if (service && serviceOption)
            arguments.prepend(QString::fromStdString(service->apiURL())), arguments.prepend("--service-url");
        // A program and an argument list, with no shell between: control characters, spaces and
        // empty strings in a test's arguments reach the child just as written.
        process.start(HEARTHMARK_CLI, arguments);
        // Three minutes at most. This is an EXPECT because ASSERT cannot be used in a function
        // that returns a value, so the caller still gets a result to print when the time runs out.
        EXPECT_TRUE(process.waitForFinished(180000));
        // The exit code has a meaning only after a normal exit, so an end by signal is turned into
        // -1. The output can be read this late because QProcess buffers both streams while it
        // waits.
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                process.readAllStandardOutput().toStdString(), process.readAllStandardError().toStdString()};
    }

    // Follows from XDG_DATA_HOME as environment() sets it, so the two have to change together. The
    // game's own report file is looked for here.
    std::filesystem::path gameDirectory() const { return home.path() / "data/minecraft"; }
    // The launcher's own folder beside the game's, again below the XDG_DATA_HOME of environment().
    // Assets, libraries, natives, runtimes and offline records are checked here.
    std::filesystem::path launcherDirectory() const { return home.path() / "data/quillhaven"; }

    // The test's private Secret Service (the suite runs under with-keyring), so a sign-in outlives its process.
    static std::map<QString, QString> account() {
        // The address is read from the test process, since environment() removes it for the child.
        // Every run that is meant to see the sign-in has to pass this map; a run without it
        // behaves as signed out, even when an earlier run of the same test signed in.
        return {{"DBUS_SESSION_BUS_ADDRESS", qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS")}};
    }

    // Signs in as a user does: the browser (played by play-browser) hands the callback to the waiting signin.
    void signIn(const QString& player) {
        // Starts from account() because the token has to land in the keyring that later runs read.
        // The three added variables choose the program that plays the browser, the program it
        // hands the callback to, and the player it signs in as.
        auto extra = account();
        extra.insert({{"BROWSER", HEARTHMARK_PLAY_BROWSER},
                      {"HEARTHMARK_HANDOFF", HEARTHMARK_CLI},
                      {"HEARTHMARK_TEST_PLAYER", player}});
        // run() adds the address of the running service, so the service has to be started before
        // this is called for the sign-in to reach it.
        const CliRun signedIn = run({"signin"}, extra);
        // An ASSERT in a helper leaves only the helper. The failure is recorded, but the calling
        // test carries on with its next line, so later failures in the same test may be mere
        // consequences of this one.
        ASSERT_EQ(signedIn.exitCode, 0) << signedIn.err;
    }
};

// A plain substring search, case-sensitive. An empty part is found in any text, so a check with an
// empty expectation would prove nothing.
bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Splits on line feeds. A final line feed adds no empty entry: "a\nb\n" gives two lines. Empty
// text gives an empty vector, so back() may be used only where output is certain.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        result.push_back(line);
    return result;
}

// The fields of a `versions` line: marker, title, release time.
std::vector<std::string> fields(const std::string& line) {
    // Splits on tabs and keeps empty fields: "a\t\tb" gives "a", "" and "b". A row may also carry
    // a fourth field, the install mark, which the test of installed versions reads after checking
    // the size.
    std::vector<std::string> result;
    size_t start = 0;
    // The tab found in the condition ends the current field, and the step moves past it. A line
    // with n tabs leaves this loop with n fields, each without its tab.
    for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
        result.push_back(line.substr(start, tab - start));
    // What follows the last tab has no tab of its own to end it, so it is added here. A line
    // without tabs is returned whole as a single field.
    result.push_back(line.substr(start));
    return result;
}

// On a terminal, progress is redrawn with carriage returns and coloured with ESC sequences. Output
// into a pipe, which is what run() gives the child, must have neither, or a log or script reading
// it would be full of control characters.
void expectPlain(const std::string& text) {
    EXPECT_FALSE(contains(text, "\r")) << text;
    EXPECT_FALSE(contains(text, "\x1b")) << text;
}

// Calls the escaping function directly, with no child process or service. It covers control
// characters, the backslash itself, C1 controls, printable text beyond ASCII and bytes that are
// not valid UTF-8.
TEST(EscapeForTerminal, OutsideTextCannotSteerTheTerminal) {
    struct Case {
        std::string in;
        std::string out;
    };
    // Two literals need care when edited. The NUL case passes its length, 8, because a plain C
    // string would end at the NUL. The C1 case is split in two since a hex escape takes every hex
    // digit after it and would swallow the 3 and 1 of "31m". The backslash is doubled so that a
    // shown "\x1B" can be told from the same characters typed in the source text.
    const std::vector<Case> cases = {
        {"1.20.1", "1.20.1"},
        {"1.14 Pre-Release 5", "1.14 Pre-Release 5"},
        {"a\nb\tc\rd", "a\\nb\\tc\\rd"},
        {"\x1b[2J\x1b]0;title\x07", "\\x1B[2J\\x1B]0;title\\x07"},
        {std::string("nul\0here", 8), "nul\\x00here"},
        {"back\\slash", "back\\\\slash"},
        {"del\x7f", "del\\x7F"},
        {"\xc2\x9b"
         "31m",
         "\\u{009B}31m"},                                         // C1 control (CSI) in UTF-8
        {"caf\xc3\xa9 \xe2\x98\x85", "caf\xc3\xa9 \xe2\x98\x85"}, // printable UTF-8 stays
        {"bad\xff\xc3", "bad\\xFF\\xC3"},                         // not UTF-8
        {"\xc0\xaf", "\\xC0\\xAF"},                               // overlong encoding
    };
    // The raw input is printed on failure, so a failing case can write control characters to the
    // console that runs the tests.
    for (const auto& c : cases)
        EXPECT_EQ(cli::escapeForTerminal(c.in), c.out) << c.in;
}

// The limit counts characters of the source text, not bytes and not characters of the result. The
// three checks separate these readings: plain letters, input whose escapes are longer than the
// source, and multi-byte characters.
TEST(EscapeForTerminal, LongTextIsCut) {
    // Fifty million characters: far more than could be shown, so only the first 200, the default
    // limit, come back, followed by an ellipsis.
    const std::string huge(50'000'000, 'x');
    const std::string shown = cli::escapeForTerminal(huge);
    EXPECT_EQ(shown, std::string(200, 'x') + "\u2026");
    std::string tenNewlines;
    for (int i = 0; i < 10; ++i)
        tenNewlines += "\\n";
    // Ten line feeds are kept out of 300 and each is written as two characters, so the result
    // holds 20 characters and the ellipsis. A limit on the written length would have stopped after
    // five.
    EXPECT_EQ(cli::escapeForTerminal(std::string(300, '\n'), 10), tenNewlines + "\u2026");
    // Each star is three bytes in UTF-8. A limit of 2 keeps two whole stars, six bytes; a limit in
    // bytes would have cut the first star apart and left invalid text.
    EXPECT_EQ(cli::escapeForTerminal("\xe2\x98\x85\xe2\x98\x85\xe2\x98\x85", 2), "\xe2\x98\x85\xe2\x98\x85\u2026");
}

// No service is started, so run() adds no option and the arguments reach the program exactly as
// listed. Exit code 2 stands for a wrong command line, as opposed to 1 for a command that was
// understood and then failed.
TEST_F(CliTest, BadUsageNamesWhatWasWrongAndExitsTwo) {
    struct Case {
        QStringList arguments;
        std::string message;
    };
    // The message need only occur somewhere in standard error, so some rows give just its telling
    // end, such as "not 17". The memory rows step just outside the range 1 to 16 on both sides.
    // The row with an ESC sequence shows that an argument is escaped before it is repeated to the
    // user.
    const std::vector<Case> cases = {
        {{}, "missing command"},
        {{"lauch", "1.20.1"}, "unknown command lauch (did you mean launch?)"},
        {{"versions", "--bogus"}, "unknown option --bogus"},
        {{"--bogus", "versions"}, "unknown option --bogus"},
        {{"versions", "extra"}, "unexpected argument extra"},
        {{"versions", "--type", "beta"}, "--type takes release, snapshot, old_beta or old_alpha, not beta"},
        {{"versions", "--type"}, "Missing value after '--type'"},
        {{"install"}, "missing VERSION"},
        {{"install", "1.20.1", "1.19.2"}, "unexpected argument 1.19.2"},
        {{"launch", "1.20.1", "--memory", "abc"}, "--memory takes a whole number of gigabytes from 1 to 16, not abc"},
        {{"launch", "1.20.1", "--memory", "0"}, "not 0"},
        {{"launch", "1.20.1", "--memory", "17"}, "not 17"},
        {{"launch", "1.20.1", "--memory", "3.5"}, "not 3.5"},
        {{"launch", "1.20.1", "--memory", "-4"}, "not -4"},
        {{"install", "1.20.1", "--memory", "4"}, "unknown option --memory"},
        {{"export", "1.20.1"}, "missing FILE"},
        {{"favorite", "1.20.1"}, "missing VERSION"},
        {{"favorite", "toggle", "1.20.1"}, "favorite takes add or remove, not toggle"},
        {{"settings"}, "missing memory"},
        {{"settings", "colour"}, "unknown setting colour"},
        {{"settings", "memory", "lots"}, "memory takes a whole number of gigabytes from 1 to 16, not lots"},
        {{"settings", "memory", "4", "5"}, "unexpected argument 5"},
        {{"status", "now"}, "unexpected argument now"},
        {{"settings", "memory", "--clear"}, "--clear is for settings service"},
        {{"settings", "service", "https://a.example/api", "--clear"}, "not both"},
        {{"settings", "service", "http://example.com/api"}, "must use https"},
        {{"settings", "service", "launcher.example.com"}, "is not an absolute URL"},
        {{"lau\x1b[31mch"}, "unknown command lau\\x1B[31mch"},
        {{"--service-url", "http://example.com/api", "versions"}, "must use https"},
    };
    // Four things hold for each row: exit code 2, the specific message, a pointer to --help, and
    // nothing on standard output, so a script that captures the output never takes an error for
    // data.
    for (const auto& c : cases) {
        const CliRun result = run(c.arguments);
        EXPECT_EQ(result.exitCode, 2) << c.arguments.join(' ').toStdString();
        EXPECT_TRUE(contains(result.err, c.message)) << c.arguments.join(' ').toStdString() << "\n" << result.err;
        EXPECT_TRUE(contains(result.err, "--help")) << result.err;
        EXPECT_EQ(result.out, "") << c.arguments.join(' ').toStdString();
    }
}

// Help that was asked for is a result and not an error: it goes to standard output with exit code
// 0, and standard error stays empty. No service is needed for it.
TEST_F(CliTest, HelpForEveryCommandGoesToStandardOutput) {
    for (const char* command :
         {"versions", "install", "launch", "export", "favorite", "settings", "signin", "signout", "status"}) {
        const CliRun result = run({command, "--help"});
        EXPECT_EQ(result.exitCode, 0) << command;
        // rfind with position 0 can match only at the very start, so this checks that the text
        // begins with the usage line of this command, and costs no search through the rest.
        EXPECT_EQ(result.out.rfind(std::string("Usage: hearthmark-cli [options] ") + command, 0), 0u) << result.out;
        EXPECT_EQ(result.err, "") << command;
        // The three ways to ask, the option after the command, the help command, and the option
        // before the command, are compared as whole texts, so they cannot drift apart.
        EXPECT_EQ(run({"help", command}).out, result.out);
        EXPECT_EQ(run({"-h", command}).out, result.out) << "options may come before the command";
    }
    // Without a command the general help is shown. One line of it, the launch syntax, is enough to
    // tell it from the help of a single command.
    for (const QStringList& arguments : {QStringList{"--help"}, QStringList{"-h"}, QStringList{"help"}}) {
        const CliRun result = run(arguments);
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_TRUE(contains(result.out, "launch VERSION [--memory GB]")) << result.out;
        EXPECT_EQ(result.err, "");
    }
    const CliRun version = run({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    // Adjacent string literals are joined by the compiler, so the macro has to expand to a quoted
    // string. The comparison is exact: nothing else may be printed, not even a second line.
    EXPECT_EQ(version.out, "hearthmark-cli " HEARTHMARK_TEST_VERSION "\n");
}

// Favourites lead the list, and the latest release is one from the start. The test first checks
// that initial order, then changes the favourites and checks that the rows move with them.
TEST_F(CliTest, VersionsInTheAppsOrderWithFavouritesAndFilters) {
    startService();
    const CliRun all = run({"versions"});
    ASSERT_EQ(all.exitCode, 0) << all.err;
    expectPlain(all.out);
    const auto rows = lines(all.out);
    // The number belongs to the generated data set: a change to the generator's version list
    // changes it here, in the test of the stored address, and in the test of the forged id, which
    // expects one more.
    ASSERT_EQ(rows.size(), 907u);
    EXPECT_EQ(fields(rows[0]), (std::vector<std::string>{"*", "Latest Release (26.2)", "2026-06-16T12:03:33Z"}));
    // The marker of a row that is not a favourite is a single space, not an empty field, so the
    // columns keep their width.
    EXPECT_EQ(fields(rows[1]),
              (std::vector<std::string>{" ", "Latest Snapshot (26.3-snapshot-9)", "2026-08-17T11:46:16Z"}));
    EXPECT_EQ(fields(rows[2])[1], "26.3-snapshot-8");
    EXPECT_EQ(all.err, "");

    // The filter is checked by the shape of the titles: every remaining row must start with one of
    // four known prefixes. The check for an empty list comes first, because the loop would pass on
    // no rows at all.
    const CliRun alpha = run({"versions", "--type", "old_alpha"});
    ASSERT_EQ(alpha.exitCode, 0);
    const auto alphaRows = lines(alpha.out);
    ASSERT_FALSE(alphaRows.empty());
    for (const auto& row : alphaRows)
        EXPECT_TRUE(fields(row)[1].starts_with("a1.") || fields(row)[1].starts_with("rd-") ||
                    fields(row)[1].starts_with("c0.") || fields(row)[1].starts_with("inf-"))
            << row;

    // The names "release" and "snapshot" stand for the rows of the latest versions, not for fixed
    // ids. After these three commands the favourites are the latest snapshot and 1.20.1, and the
    // latest release is an ordinary row.
    EXPECT_EQ(run({"favorite", "add", "1.20.1"}).exitCode, 0);
    EXPECT_EQ(run({"favorite", "remove", "release"}).exitCode, 0);
    EXPECT_EQ(run({"favorite", "add", "snapshot"}).exitCode, 0);
    const CliRun favorites = run({"versions", "--favorites"});
    ASSERT_EQ(favorites.exitCode, 0);
    const auto favoriteRows = lines(favorites.out);
    ASSERT_EQ(favoriteRows.size(), 2u) << favorites.out;
    EXPECT_EQ(fields(favoriteRows[0])[1], "Latest Snapshot (26.3-snapshot-9)");
    EXPECT_EQ(fields(favoriteRows[1])[1], "1.20.1");
    // The release has lost its star and its place: the two favourites take rows 0 and 1, so it is
    // now at row 2 with a blank marker. Before the change it stood at row 0.
    EXPECT_EQ(fields(lines(run({"versions"}).out)[2]),
              (std::vector<std::string>{" ", "Latest Release (26.2)", "2026-06-16T12:03:33Z"}));
}

// What was done is told on standard error. Adding a version twice is reported as such, and an id
// that the manifest does not have fails with exit code 1, since the command line itself was well
// formed.
TEST_F(CliTest, FavoriteAddAndRemoveSayWhatTheyDid) {
    startService();
    CliRun added = run({"favorite", "add", "1.19.2"});
    EXPECT_EQ(added.exitCode, 0);
    EXPECT_TRUE(contains(added.err, "Added 1.19.2 to the favourites")) << added.err;
    EXPECT_TRUE(contains(run({"favorite", "add", "1.19.2"}).err, "favourite already"));
    const CliRun unknown = run({"favorite", "add", "9.9.9"});
    EXPECT_EQ(unknown.exitCode, 1);
    EXPECT_TRUE(contains(unknown.err, "unknown version 9.9.9")) << unknown.err;
    const CliRun removed = run({"favorite", "remove", "1.19.2"});
    EXPECT_EQ(removed.exitCode, 0);
    EXPECT_TRUE(contains(removed.err, "Removed 1.19.2 from the favourites")) << removed.err;
    // The one row left is the latest release, a favourite by default. 1.19.2 was added and removed
    // again, and the unknown id was not stored.
    EXPECT_EQ(lines(run({"versions", "--favorites"}).out).size(), 1u);
    // 1.19.2 is no longer a favourite at this point, so this run really does change something, and
    // the silence comes from --quiet and not from there being nothing to say.
    const CliRun quiet = run({"--quiet", "favorite", "add", "1.19.2"});
    EXPECT_EQ(quiet.exitCode, 0);
    EXPECT_EQ(quiet.err, "");
}

// Runs hearthmark-cli on a pseudo-terminal (standard output and error both on it) and returns what it wrote.
CliRun runOnTerminal(const QProcessEnvironment& environment, const QStringList& arguments) {
    // The argument and environment texts are prepared in full before the fork. Between the fork
    // and execve the child then has nothing left to allocate.
    std::vector<std::string> argumentTexts = {HEARTHMARK_CLI};
    for (const auto& argument : arguments)
        argumentTexts.push_back(argument.toStdString());
    std::vector<std::string> environmentTexts;
    for (const auto& entry : environment.toStringList())
        environmentTexts.push_back(entry.toStdString());
    // The pointers are taken only after both text vectors are complete. Adding a string later
    // could move the others in memory and leave earlier pointers dangling, so no text may be added
    // below this line.
    std::vector<char*> argv, envp;
    for (auto& text : argumentTexts)
        argv.push_back(text.data());
    // execve finds the end of each array by its null pointer; the environment array gets the same
    // ending below.
    argv.push_back(nullptr);
    for (auto& text : environmentTexts)
        envp.push_back(text.data());
    envp.push_back(nullptr);

    // The window size is passed to forkpty so that the child sees a terminal of 160 columns and 40
    // rows from its first moment, whatever the size of the window the tests run in.
    int terminal = -1;
    winsize size{};
    size.ws_col = 160;
    size.ws_row = 40;
    // forkpty returns twice: 0 in the child, whose standard input, output and error are now the
    // new terminal, and the child's id in the parent, with the controlling end stored in terminal.
    const pid_t child = forkpty(&terminal, nullptr, nullptr, &size);
    if (child == 0) {
        // execve returns only when it fails. The child is then still a copy of the test program,
        // and _exit ends it at once, without running the exit handlers or flushing the buffers it
        // shares in copy with the parent. Status 127 is what shells use for a command that cannot
        // be run.
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    CliRun result;
    // No child was made, so there is nothing to read or to wait for. The default exit code of -1
    // tells the caller.
    if (child < 0)
        return result;
    char buffer[4096];
    // The output is drained before the wait for the child, because a child that fills the
    // terminal's buffer would block and never end. On Linux the read fails with an error, rather
    // than returning 0, once the child's side is closed; both end the loop.
    for (ssize_t got; (got = read(terminal, buffer, sizeof buffer)) > 0;)
        result.out.append(buffer, static_cast<size_t>(got));
    close(terminal);
    int status = 0;
    // Collects the child's status, so that no zombie process is left behind, and yields the exit
    // code when the child ended by itself.
    waitpid(child, &status, 0);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// The same install is run twice on a pseudo-terminal, with colours and without. The second run
// finds the files already there and must still draw its live line, so the only difference tested
// is the colour.
TEST_F(CliTest, OnATerminalEachPhaseHasALiveLineAndNoColorIsRespected) {
    startService();
    // The address is given by hand, since runOnTerminal passes its arguments on as they are and
    // does not know of the fixture's service.
    const QStringList arguments = {"--service-url", QString::fromStdString(service->apiURL()), "install", "1.20.1"};
    const CliRun coloured = runOnTerminal(environment({{"TERM", "xterm"}}), arguments);
    ASSERT_EQ(coloured.exitCode, 0) << coloured.out;
    // A terminal by default turns each line feed into a carriage return and a line feed, so a
    // carriage return alone would prove nothing. One followed directly by the text of the line
    // shows that the line was redrawn in place.
    EXPECT_TRUE(contains(coloured.out, "\rassets ")) << "the live line is redrawn in place";
    EXPECT_TRUE(contains(coloured.out, "\x1b[32m")) << "the bar is coloured";
    EXPECT_TRUE(contains(coloured.out, "assets: 3,390 of 3,390 files")) << coloured.out;

    const CliRun plain = runOnTerminal(environment({{"TERM", "xterm"}, {"NO_COLOR", "1"}}), arguments);
    ASSERT_EQ(plain.exitCode, 0) << plain.out;
    EXPECT_TRUE(contains(plain.out, "\rassets "));
    // Only the start of the foreground colour sequences is forbidden, such as the green "\x1b[32m"
    // checked above. Other ESC sequences remain allowed, since NO_COLOR is about colour and not
    // about moving the cursor or clearing a line.
    EXPECT_FALSE(contains(plain.out, "\x1b[3")) << "no colour with NO_COLOR";
}

// Three installs of one version in one home: the first fetches, the second verifies what is on
// disk, and the third repairs a single loss. The service's list of requested paths is the
// evidence, alongside the summary lines.
TEST_F(CliTest, InstallTwiceFetchesNoObjectOrJarTheSecondTime) {
    startService();
    const CliRun first = run({"install", "1.19.2"});
    ASSERT_EQ(first.exitCode, 0) << first.err;
    expectPlain(first.err);
    EXPECT_EQ(first.out, "");
    EXPECT_TRUE(contains(first.err, "assets: 3,384 of 3,384 files, 3,384 fetched (")) << first.err;
    EXPECT_TRUE(contains(first.err, "Java 17 runtime: 2 of 2 files, 2 fetched (")) << first.err;
    EXPECT_TRUE(contains(lines(first.err).back(), "Installed 1.19.2 in ")) << first.err;
    // The text stops inside the number, after "3,4": the total is the 3,384 assets, the 2 runtime
    // files and the libraries and other files besides, and only its leading digits are pinned
    // here.
    EXPECT_TRUE(contains(lines(first.err).back(), " files verified, 3,4")) << first.err;
    EXPECT_FALSE(contains(first.err, "==== Starting Download Batch")) << "the diagnostic lines stay hidden";
    EXPECT_FALSE(std::filesystem::exists(gameDirectory() / "hearthmark-report.txt")) << "the game did not run";
    // Each file is fetched once: the patch's replacement, fetched to learn its digest, is installed as it came.
    std::map<std::string, int> fetches;
    // A count that is not there yet starts at zero, so this gives the number of requests for each
    // path. Any count above one means that something was fetched twice.
    for (const auto& path : service->requests())
        ++fetches[path];
    for (const auto& [path, count] : fetches)
        EXPECT_EQ(count, 1) << path;
    // Guards the loop above: without a request under /patches/ the rule about the replacement
    // would hold without having been tried.
    EXPECT_TRUE(std::ranges::any_of(fetches, [](const auto& entry) { return contains(entry.first, "/patches/"); }))
        << "the data set has a replacement";

    // The list is emptied so that what is read next belongs to the second install alone.
    service->clearRequests();
    const CliRun second = run({"install", "1.19.2"});
    ASSERT_EQ(second.exitCode, 0) << second.err;
    const auto requests = service->requests();
    // The second install still has to ask for something, such as the version list. An empty list
    // would let the loop below pass without checking anything.
    EXPECT_FALSE(requests.empty());
    // The patch's replacement library is fetched on every launch to learn its digest; everything else is
    // verified on disk.
    for (const auto& path : requests) {
        // These are the prefixes of content that can be checked on disk. The patch's replacement
        // is served under /patches/, which is not among them, and so may be asked for again.
        for (const char* fetchedOnce : {"/objects/", "/libraries/", "/game/", "/runtimes/"})
            EXPECT_FALSE(path.starts_with(fetchedOnce)) << path;
    }
    // Nothing to fetch is said as such, not replayed as progress.
    for (const char* line :
         {"Java 17 runtime: up to date", "assets: 3,384 of 3,384 present", "libraries: ", "natives: done"})
        EXPECT_TRUE(contains(second.err, std::string(line))) << line << "\n" << second.err;
    EXPECT_TRUE(contains(lines(second.err).back(), "Installed 1.19.2 in ")) << second.err;
    EXPECT_TRUE(contains(lines(second.err).back(), " files verified, ")) << second.err;

    // One object lost: only it is fetched again, and the lines say so.
    std::filesystem::path object;
    // Leaves the path of the last regular file met. Which one it is does not matter: this home has
    // had just the one version installed, so any object belongs to it.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(launcherDirectory() / "assets/objects"))
        if (entry.is_regular_file())
            object = entry.path();
    ASSERT_FALSE(object.empty());
    std::filesystem::remove(object);
    const CliRun third = run({"install", "1.19.2"});
    ASSERT_EQ(third.exitCode, 0) << third.err;
    EXPECT_TRUE(contains(third.err, "assets: 3,384 of 3,384 files, 1 fetched (")) << third.err;
    // One of 3,384 objects was removed, so 3,383 are present and 1 is fetched. The two numbers
    // have to add up to the total on the same line.
    EXPECT_TRUE(contains(third.err, ", 3,383 present, ")) << third.err;
    EXPECT_TRUE(contains(lines(third.err).back(), " files verified, 1 fetched (")) << third.err;
}

// The same diagnostic lines have two ways out: standard error with --verbose, or a file with
// --log-file, in which case standard error stays free of them. The option works after the command
// in one run and before it in the other.
TEST_F(CliTest, DiagnosticLinesShowWithVerboseOrGoToTheLogFile) {
    startService();
    const CliRun verbose = run({"install", "1.20.1", "--verbose"});
    ASSERT_EQ(verbose.exitCode, 0) << verbose.err;
    EXPECT_TRUE(contains(verbose.err, "==== Starting Download Batch : Asset Collection ====")) << verbose.err;
    EXPECT_EQ(verbose.out, "");
    const auto log = home.path() / "cli.log";
    const CliRun logged = run({"--log-file", QString::fromStdString(log.string()), "install", "1.20.1"});
    ASSERT_EQ(logged.exitCode, 0) << logged.err;
    EXPECT_FALSE(contains(logged.err, "==== Starting Download Batch"));
    // The log is read after run() has returned, when the child has ended and its file is complete.
    std::ifstream in(log);
    const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(contains(written, "Running 1.20.1\n")) << written;
    EXPECT_TRUE(contains(written, "==== Finished Download Batch : Libraries ====")) << written;
}

// Builds the expected document in this process with the launcher's own functions and compares it
// with the exported file byte for byte, so an export that differs even in key order or spacing is
// noticed.
TEST_F(CliTest, ExportWritesTheDocumentTheLaunchUses) {
    startService();
    const auto file = home.path() / "1.19.2.json";
    const CliRun exported = run({"export", "1.19.2", QString::fromStdString(file.string())});
    ASSERT_EQ(exported.exitCode, 0) << exported.err;
    EXPECT_TRUE(contains(exported.err, "Saved ")) << exported.err;

    // The launch's own steps: the patch, then the patched document, in the writing form.
    const QUrl api(QString::fromStdString(service->apiURL()));
    // Asks the same service that the child used, so both sides work from one manifest and one
    // patch.
    const VersionManifest manifest = test::runTask(VersionManifest::fetch(api.toString() + "/manifest"));
    const auto& metadata = manifest.metadata(VersionType::custom("1.19.2"));
    const auto patch = test::runTask(fetchVersionPatch(api, "1.19.2"));
    ASSERT_TRUE(patch);
    VersionPackage expected = test::runTask(fetchPackage(metadata, patch));
    std::ifstream in(file, std::ios::binary);
    const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A patched document is stamped with the time it was patched: the two may fall a second apart.
    const VersionPackage read = VersionPackage::decode(QByteArray::fromStdString(written));
    // The stamp is the one part that may differ between the two. It is first checked to lie within
    // five seconds and then copied over, so that the exact comparison below covers everything
    // else.
    EXPECT_LE(std::chrono::abs(read.time - expected.time), std::chrono::seconds(5));
    expected.time = read.time;
    EXPECT_EQ(written, VersionPackage::encode(expected).toStdString());
    EXPECT_TRUE(contains(written, "oshi-core-6.4.0.jar")) << "the patch is applied";

    // A version that does not exist must fail before the target is touched: no empty or partial
    // file may be left under the name the user gave.
    const CliRun unknown = run({"export", "0.0.0", QString::fromStdString((home.path() / "x.json").string())});
    EXPECT_EQ(unknown.exitCode, 1);
    EXPECT_FALSE(std::filesystem::exists(home.path() / "x.json"));
}

// Three targets that cannot be written and one version that cannot be exported. Each failure has
// its own sentence naming the path or the reason, and none may show the names of internal error
// types.
TEST_F(CliTest, AFailedExportSaysWhichFileAndWhy) {
    startService();
    const auto plainFile = home.path() / "plain-file";
    // The stream is a temporary, so the file is written and closed by the end of this statement,
    // before any run looks at it.
    std::ofstream(plainFile) << "not a folder";
    std::filesystem::create_directories(home.path() / "a-folder.json");
    struct Case {
        const char* version;
        std::filesystem::path file;
        std::string said;
    };
    // In order: a folder stands where the file should go, the parent folder does not exist, the
    // parent is a plain file, and the version is older than the utility supports. In the last row
    // the target itself could be written, so only the version can be the cause.
    const std::vector<Case> cases = {
        {"1.19.2", home.path() / "a-folder.json",
         "Failed to save JSON: Cannot save to " + (home.path() / "a-folder.json").string() +
             ": a folder of that name exists.\n"},
        {"1.19.2", home.path() / "missing/out.json",
         "Failed to save JSON: Could not write " + (home.path() / "missing/out.json").string() + ": the folder " +
             (home.path() / "missing").string() + " does not exist.\n"},
        {"1.19.2", plainFile / "out.json",
         "Failed to save JSON: Could not write " + (plainFile / "out.json").string() + ": " + plainFile.string() +
             " is a file, not a folder.\n"},
        {"1.12.2", home.path() / "old.json",
         "Failed to save JSON: Unfortunately, This utility does not work with versions prior to 1.13\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.string());
        const CliRun exported = run({"export", c.version, QString::fromStdString(c.file.string())});
        EXPECT_EQ(exported.exitCode, 1);
        EXPECT_TRUE(contains(exported.err, c.said)) << exported.err;
        EXPECT_FALSE(contains(exported.err, "dataCorrupted")) << exported.err;
        EXPECT_FALSE(contains(exported.err, "CError")) << exported.err;
        // Asks for a regular file and not for mere existence, since the first row's path does
        // exist, as the folder made above.
        EXPECT_FALSE(std::filesystem::is_regular_file(c.file));
    }
}

// A write that fails halfway, produced without filling a disk: a limit of 4 blocks of 512 bytes
// allows files of 2048 bytes, less than the document needs.
TEST_F(CliTest, AnExportPastTheFileSizeLimitSaysSo) {
    startService();
    const auto file = home.path() / "limited.json";
    // The shell sets the limit (in 512-byte blocks) for the CLI it then becomes; the document is far larger.
    QProcess process;
    process.setProcessEnvironment(environment({}));
    // With sh -c, the first argument after the command text becomes $0 and the next ones $1 and
    // $2, so the paths need no quoting of their own. exec replaces the shell, so the exit status
    // seen below is the program's own and not the shell's.
    const QString command = QString("ulimit -f 4 && exec \"$0\" --service-url \"$1\" export 1.19.2 \"$2\"");
    process.start("/bin/sh", {"-c", command, HEARTHMARK_CLI, QString::fromStdString(service->apiURL()),
                              QString::fromStdString(file.string())});
    ASSERT_TRUE(process.waitForFinished(180000));
    const std::string err = process.readAllStandardError().toStdString();
    // Going past the limit raises SIGXFSZ, which ends a process by default. A normal exit shows
    // that the signal did not end it and that the failed write was reported as an ordinary error.
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << "the limit does not end the process";
    EXPECT_EQ(process.exitCode(), 1) << err;
    EXPECT_TRUE(contains(err, "Failed to save JSON: Could not write " + file.string() + ": File too large.")) << err;
    EXPECT_FALSE(std::filesystem::exists(file));
}

// The full way through: a stored setting, a sign-in and a launch with an override. The version is
// given by its plain id, which is also that of the latest release.
TEST_F(CliTest, LaunchOfTheLatestReleaseByIdRunsTheGameWithAOneOffMemoryAmount) {
    startService();
    // Stored as 6 and overridden with 5 below, two values that also differ from the default of 3.
    // Whichever number shows up therefore tells where it came from.
    ASSERT_EQ(run({"settings", "memory", "6"}).exitCode, 0);
    signIn("Alex");
    const CliRun launched = run({"launch", "26.2", "--memory", "5"}, account());
    ASSERT_EQ(launched.exitCode, 0) << launched.err << launched.out;
    EXPECT_TRUE(contains(launched.out, "Demo game 26.2 for Alex: all checks passed")) << launched.out;
    expectPlain(launched.out);
    expectPlain(launched.err);
    EXPECT_TRUE(contains(lines(launched.err).back(), "The game has ended")) << launched.err;
    // The report is written by the demo game itself, so it holds the options that the game was
    // really started with and not just what the launcher says it passed.
    std::ifstream report(gameDirectory() / "hearthmark-report.txt");
    const std::string text((std::istreambuf_iterator<char>(report)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(contains(text, "-Xmx5G")) << text;
    EXPECT_EQ(run({"settings", "memory"}).out, "6\n") << "--memory is not stored";
}

// The files of a folder, by name.
std::set<std::string> fileNames(const std::filesystem::path& folder) {
    std::set<std::string> names;
    // Looks at the folder itself and not below it. The folder has to exist, as the iterator throws
    // otherwise, which ends the test with a failure.
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// False for an empty list. A test that expects no such path should therefore also have a check
// that the run did its work, as launchOn does with the game's output.
bool anyStartsWith(const std::vector<std::string>& paths, const std::string& prefix) {
    return std::any_of(paths.begin(), paths.end(), [&](const auto& path) { return path.rfind(prefix, 0) == 0; });
}

// Signs in, then launches 1.13.2 (natives in classifiers) on the platform, with the service's runtime index given;
// returns the paths the launch requested.
class CliNativesPlatformTest : public CliTest {
protected:
    // Filled by launchOn and kept, so that a test can launch a second time with exactly the same
    // platform, index and keyring.
    std::map<QString, QString> launchEnvironment;

    // The order counts: the service has to run before the sign-in and before its index address can
    // be asked for, and the requests are cleared after the sign-in so that the returned list
    // covers the launch alone. It uses EXPECT since a function with a result cannot use ASSERT;
    // callers get the list even after a failure.
    std::vector<std::string> launchOn(const QString& platform) {
        startService();
        signIn("Alex");
        service->clearRequests();
        launchEnvironment = account();
        launchEnvironment.insert(
            {{"HEARTHMARK_PLATFORM", platform},
             {"HEARTHMARK_JAVA_RUNTIME_INDEX", QString::fromStdString(service->runtimeIndexURL())}});
        const CliRun launched = run({"launch", "1.13.2"}, launchEnvironment);
        EXPECT_EQ(launched.exitCode, 0) << launched.err << launched.out;
        EXPECT_TRUE(contains(launched.out, "Demo game 1.13.2 for Alex: all checks passed")) << launched.out;
        return service->requests();
    }
};

// Off Apple silicon neither a patch nor the service's own runtime bundle may be asked for. The
// runtime is installed file by file from the index, and the test proves by digest that the java
// put in place is the one the data set serves.
TEST_F(CliNativesPlatformTest, OnLinuxTheGamePlaysNativelyOnTheRealJdkFromTheRuntimeIndex) {
    const auto requests = launchOn("linux-x86_64");
    EXPECT_TRUE(anyStartsWith(requests, "/runtime/all.json"));
    EXPECT_FALSE(anyStartsWith(requests, "/api/patch/")) << "no ARM patch off Apple silicon";
    EXPECT_FALSE(anyStartsWith(requests, "/api/java/"));
    EXPECT_FALSE(anyStartsWith(requests, "/runtimes/java-runtime.zip"));
    // The Linux natives, and only those, are copied for the game.
    const auto natives = fileNames(launcherDirectory() / "natives/1.13.2");
    EXPECT_EQ(natives.size(), 7u);
    for (const auto& name : natives)
        EXPECT_TRUE(contains(name, "-natives-linux")) << name;
    // The runtime's java is this machine's JDK's (1.13.2 names jre-legacy, served by the data set's JDK).
    const Json index = Json::parse(files::tryRead(data() / "files/runtime/all.json")->toStdString());
    const std::string manifest = index["linux"]["jre-legacy"][0]["manifest"]["url"];
    // Cuts the folder name out from between "/runtime/", which is 9 characters long, and
    // "/linux/". In "x/runtime/abc/linux/m" the first is found at 1 and the second at 13: the name
    // starts at 10 and is 13 - 1 - 9 = 3 long, "abc".
    const std::string jdk =
        manifest.substr(manifest.find("/runtime/") + 9, manifest.find("/linux/") - manifest.find("/runtime/") - 9);
    const auto installed = launcherDirectory() / "runtimes/jre-legacy/linux/bin/java";
    ASSERT_TRUE(std::filesystem::is_regular_file(installed));
    // Equal digests mean equal bytes, so the file was neither cut short nor replaced by another
    // java on the way.
    EXPECT_EQ(sha1HexOfFile(installed), sha1HexOfFile(data() / "files/runtime" / jdk / "files/bin/java"));

    // A second launch finds the runtime in place and fetches none of its files.
    service->clearRequests();
    const CliRun again = run({"launch", "1.13.2"}, launchEnvironment);
    ASSERT_EQ(again.exitCode, 0) << again.err << again.out;
    // Limited to the path of the runtime's files. Asking for the index or the manifest again is
    // allowed, since that is how the launcher can learn whether the runtime is still current.
    EXPECT_FALSE(anyStartsWith(service->requests(), "/runtime/" + jdk + "/files/"));
}

// The counterpart of the Linux test: the index address is set in the environment, yet the patch,
// the descriptor and the zip of the service are used.
TEST_F(CliNativesPlatformTest, OnAppleSiliconTheGamePlaysOnTheServicesBundleAsBefore) {
    // The runtime index is given and not read.
    const auto requests = launchOn("macos-arm64");
    for (const char* path : {"/api/patch/1.13.2.json", "/api/java/8.json", "/runtimes/java-runtime.zip"})
        EXPECT_NE(std::find(requests.begin(), requests.end(), path), requests.end()) << path;
    // The closing slash matters: "/runtimes/java-runtime.zip", which was just required, does not
    // start with "/runtime/", so the two checks do not contradict each other.
    EXPECT_FALSE(anyStartsWith(requests, "/runtime/"));
    // The macOS natives, with the patch's arm64 glfw 3.3.1 in place of the vendor's 3.1.6.
    const auto natives = fileNames(launcherDirectory() / "natives/1.13.2");
    EXPECT_EQ(natives.size(), 7u);
    // The installed name does not say arm64, while the file in the data set does, so the name
    // alone could hide the wrong jar. Comparing digests shows that the content is the patch's.
    EXPECT_EQ(sha1HexOfFile(launcherDirectory() / "natives/1.13.2/lwjgl-glfw-3.3.1-natives-macos.jar"),
              sha1HexOfFile(data() / "files/patches/lwjgl-glfw-3.3.1-natives-macos-arm64.jar"))
        << testing::PrintToString(natives);
    for (const auto& name : natives)
        EXPECT_TRUE(contains(name, "-natives-macos") || contains(name, "-natives-osx")) << name;
    EXPECT_TRUE(
        std::filesystem::is_regular_file(launcherDirectory() / "runtimes/java-8.bundle/Contents/Home/bin/java"));
}

// Goes by the name "snapshot" instead of an id. The game's own line shows which id it was resolved
// to, the same one that the list shows as the latest snapshot.
TEST_F(CliTest, LaunchOfTheLatestSnapshotByName) {
    startService();
    signIn("Alex");
    const CliRun launched = run({"launch", "snapshot"}, account());
    ASSERT_EQ(launched.exitCode, 0) << launched.err << launched.out;
    EXPECT_TRUE(contains(launched.out, "Demo game 26.3-snapshot-9 for Alex: all checks passed")) << launched.out;
}

// Checks which lines of the launcher appear at three levels: quiet, normal and verbose. The game
// is run to the end each time, so a missing line cannot be explained by a run that stopped early.
TEST_F(CliTest, QuietLeavesOutTheSignInLinesAndTheRefreshLineNeedsVerbose) {
    startService();
    // signIn() is not used here, as it runs the command without -q. The environment is otherwise
    // the same.
    auto browser = account();
    browser.insert({{"BROWSER", HEARTHMARK_PLAY_BROWSER},
                    {"HEARTHMARK_HANDOFF", HEARTHMARK_CLI},
                    {"HEARTHMARK_TEST_PLAYER", "Alex"}});
    const CliRun signedIn = run({"-q", "signin"}, browser);
    ASSERT_EQ(signedIn.exitCode, 0) << signedIn.err;
    // The browser opened, so no line of the sign-in's own is left to say (the browser's hand-off speaks for itself).
    for (const char* line : {"Sign in in the web browser", "Waiting for the sign-in", "Signed in as"})
        EXPECT_FALSE(contains(signedIn.err, line)) << line << "\n" << signedIn.err;
    // Each row lists what must and what must not be seen on standard error. An empty list asks
    // nothing: the verbose row only requires its extra line, and the quiet row only forbids.
    const struct {
        QStringList arguments;
        std::vector<std::string> shown, hidden;
    } cases[] = {
        {{"-q", "launch", "snapshot"}, {}, {"Retrieving Minecraft Credentials", "Signed in as", "Attempting refresh"}},
        {{"launch", "snapshot"}, {"Retrieving Minecraft Credentials...", "Signed in as Alex."}, {"Attempting refresh"}},
        {{"-v", "launch", "snapshot"}, {"Attempting refresh for ("}, {}},
    };
    for (const auto& c : cases) {
        const CliRun launched = run(c.arguments, account());
        const std::string shown = c.arguments.join(' ').toStdString();
        ASSERT_EQ(launched.exitCode, 0) << shown << "\n" << launched.err;
        EXPECT_TRUE(contains(launched.out, "Demo game 26.3-snapshot-9 for Alex: all checks passed")) << shown;
        for (const auto& line : c.shown)
            EXPECT_TRUE(contains(launched.err, line)) << shown << ": " << line << "\n" << launched.err;
        for (const auto& line : c.hidden)
            EXPECT_FALSE(contains(launched.err, line)) << shown << ": " << line << "\n" << launched.err;
    }
}

// The value alone goes to standard output, ready for a script, and the confirmation goes to
// standard error. With nothing stored the answer is the default, 3. No service is started, so the
// setting needs none.
TEST_F(CliTest, SettingsMemoryStoresAndSaysWhatItStored) {
    EXPECT_EQ(run({"settings", "memory"}).out, "3\n");
    const CliRun stored = run({"settings", "memory", "12"});
    EXPECT_EQ(stored.exitCode, 0);
    EXPECT_TRUE(contains(stored.err, "Stored memory: 12 GB")) << stored.err;
    EXPECT_EQ(run({"settings", "memory"}).out, "12\n");
}

// Follows one address from unset to stored, replaced and cleared. Once it is stored, run() is told
// to leave out --service-url, as the option would hide whether the stored address is really used.
TEST_F(CliTest, TheStoredServiceAddressServesEveryCommandUntilCleared) {
    const CliRun none = run({"status"});
    EXPECT_EQ(none.exitCode, 0) << none.err;
    EXPECT_TRUE(contains(none.out, "service: none configured\n")) << none.out;
    // A missing address is a matter of configuration and counts as wrong usage, exit code 2, with
    // the command that sets it. The status, by contrast, works without one.
    const CliRun unconfigured = run({"versions"});
    EXPECT_EQ(unconfigured.exitCode, 2);
    EXPECT_TRUE(contains(unconfigured.err, "hearthmark-cli settings service URL")) << unconfigured.err;
    EXPECT_EQ(run({"settings", "service"}).out, "none\n");

    startService();
    const QString url = QString::fromStdString(service->apiURL());
    // The spaces around the address are deliberate, like those of a pasted text. The message and
    // the later read must show it without them.
    const CliRun stored = run({"settings", "service", " " + url + " "}, {}, false);
    ASSERT_EQ(stored.exitCode, 0) << stored.err;
    EXPECT_TRUE(contains(stored.err, "Stored the launcher service address " + url.toStdString())) << stored.err;
    EXPECT_EQ(run({"settings", "service"}, {}, false).out, url.toStdString() + "\n");
    const CliRun listed = run({"versions"}, {}, false);
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    EXPECT_EQ(lines(listed.out).size(), 907u);
    EXPECT_TRUE(contains(run({"status"}, account(), false).out, "service: " + url.toStdString() + "\n"));
    // An install takes the stored address too (it hashes what the last install kept before start-up answers).
    for (int round = 0; round < 2; ++round) {
        const CliRun installed = run({"install", "1.20.1"}, {}, false);
        EXPECT_EQ(installed.exitCode, 0) << installed.err << installed.out;
    }

    // A sign-in belongs to its service: another address signs out.
    signIn("Alex");
    EXPECT_TRUE(contains(run({"status"}, account(), false).out, "refresh token: stored"));
    // The address need not answer, because storing it does not require the service. What matters
    // is that it differs from the one the sign-in was made with.
    const CliRun moved = run({"settings", "service", "https://elsewhere.example/api"}, account(), false);
    ASSERT_EQ(moved.exitCode, 0) << moved.err;
    EXPECT_TRUE(contains(moved.err, "Signed out")) << moved.err;
    EXPECT_TRUE(contains(run({"status"}, account(), false).out, "refresh token: none"));

    ASSERT_EQ(run({"settings", "service", "--clear"}, {}, false).exitCode, 0);
    EXPECT_EQ(run({"settings", "service"}, {}, false).out, "none\n");
}

// A sign-in is sent only to the service that issued it: a run given another address (--service-url, as a test or
// a second service would) starts signed out there and asks it nothing of the token, which stays for its own service.
TEST_F(CliTest, ASignInIsNotSentToAnotherServiceGivenForOneRun) {
    startService();
    signIn("Alex");
    test::LocalServiceProcess other(data());
    // Passes false for the service option, because run() would otherwise put the first service's
    // address in front as well. account() is still passed: the token can be reached in the
    // keyring, so its absence in the status is a decision and not a lack of access.
    auto onOther = [&](QStringList arguments) {
        return run(QStringList{"--service-url", QString::fromStdString(other.apiURL())} + arguments, account(), false);
    };
    EXPECT_TRUE(contains(onOther({"status"}).out, "refresh token: none")) << onOther({"status"}).out;
    const CliRun launched = onOther({"launch", "snapshot"});
    EXPECT_NE(launched.exitCode, 0) << launched.out;
    // Looks for the path anywhere in the request. A launch that failed for another reason after
    // sending the token would be caught here, which the exit code alone could not do.
    for (const std::string& path : other.requests())
        EXPECT_EQ(path.find("/auth/refresh"), std::string::npos) << path;
    // Its own service still takes it.
    EXPECT_TRUE(contains(run({"status"}, account()).out, "refresh token: stored"));
    const CliRun own = run({"launch", "snapshot"}, account());
    EXPECT_EQ(own.exitCode, 0) << own.err;
}

// The file is written by hand, past the checks of the settings command. Numbers outside 1 to 16 go
// to the nearer end, so 100000 reads as 16 and -5 as 1, while a text that is no number reads as
// the default, 3.
TEST_F(CliTest, AHandEditedMemorySettingIsShownClamped) {
    for (const auto& [stored, shown] : std::vector<std::pair<std::string, std::string>>{
             {"100000", "16\n"}, {"-5", "1\n"}, {"0", "1\n"}, {"lots", "3\n"}}) {
        std::filesystem::create_directories(home.path() / "config/Hearthmark");
        // Opening the file this way empties it first, so each row starts with just its own value.
        // The temporary stream is closed at the end of the statement, before the child reads the
        // file.
        std::ofstream(home.path() / "config/Hearthmark/Hearthmark.conf")
            << "[General]\nselected-memory-allocation=" << stored << "\n";
        EXPECT_EQ(run({"settings", "memory"}).out, shown) << stored;
    }
}

// The runs here do not pass account(), so there is no session bus address and no keyring to move
// the token to. Removing it from the preferences would then lose the sign-in altogether.
TEST_F(CliTest, WithoutASecureStoreATokenInThePlainPreferencesIsKept) {
    startService();
    const auto settings = home.path() / "config/Hearthmark/Hearthmark.conf";
    std::filesystem::create_directories(settings.parent_path());
    files::write(settings, "[General]\nazure_refresh_token=left-by-an-older-launcher\n");
    // An unrelated setting is stored on purpose: it makes the program write to the very file that
    // holds the token, which must come through unchanged.
    EXPECT_EQ(run({"settings", "memory", "4"}).exitCode, 0);
    const CliRun status = run({"status"});
    EXPECT_TRUE(contains(status.out, "refresh token: stored")) << status.out;
    EXPECT_TRUE(files::tryRead(settings)->contains("azure_refresh_token=left-by-an-older-launcher"));
}

// The run has no keyring address and this home has never signed in. It is a failure of the
// command, exit code 1, and the message names the command that helps.
TEST_F(CliTest, LaunchWithoutCredentialsSaysHowToSignIn) {
    startService();
    const CliRun refused = run({"launch", "1.20.1"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(contains(refused.err, "hearthmark-cli signin")) << refused.err;
    EXPECT_EQ(refused.out, "");
}

// The address shown is the one passed with the option by run(), since nothing is stored in this
// home.
TEST_F(CliTest, StatusShowsTheService) {
    startService();
    const CliRun status = run({"status"});
    EXPECT_EQ(status.exitCode, 0) << status.err;
    EXPECT_TRUE(contains(status.out, service->apiURL())) << status.out;
}

// Two kinds of failure: a service that cannot be reached and one that answers with an error. Both
// must name the address concerned, and the commands that need no service must still work.
TEST_F(CliTest, AFailureSaysWhatFailedAndExitsOne) {
    // A port that nothing listens on.
    QTcpServer probe;
    // The system picks a free port, and closing the probe frees it again, so a connection to it is
    // refused at once instead of running into a time limit.
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const QString url = QString("http://127.0.0.1:%1/api").arg(probe.serverPort());
    probe.close();
    const CliRun failed = run({"--service-url", url, "versions"});
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_EQ(failed.out, "");
    // It leads with what happened; the generic sentence is not shown.
    EXPECT_TRUE(contains(
        failed.err,
        ("The launcher service at " + url + " cannot be reached: the connection was refused.\n").toStdString()))
        << failed.err;
    EXPECT_FALSE(contains(failed.err, "CError")) << failed.err;
    // The status and the sign-out are about local state, so a dead service must not make them
    // fail.
    const CliRun status = run({"--service-url", url, "status"});
    EXPECT_EQ(status.exitCode, 0) << "the status needs no service";
    EXPECT_TRUE(contains(status.out, "launcher directory: " + (home.path() / "data/quillhaven").string()))
        << status.out;
    EXPECT_EQ(run({"--service-url", url, "signout"}).exitCode, 0);

    // From here a service is running and run() adds its address. It answers as usual except for
    // the one patch, so the install gets past its start before it fails.
    startService({"--status", "/api/patch/1.20.1.json=503"});
    const CliRun install = run({"install", "1.20.1"});
    EXPECT_EQ(install.exitCode, 1);
    EXPECT_TRUE(contains(install.err, "The server answered HTTP status 503 (Service Unavailable) for " +
                                          service->apiURL() + "/patch/1.20.1.json."))
        << install.err;
    EXPECT_FALSE(contains(install.err, "CError")) << install.err;
}

// The launch while online leaves what an offline one needs: the files, the kept documents and the
// sign-in. The last part shows the limit, a version that was never installed here.
TEST_F(CliTest, WithTheServiceStoppedAnInstalledVersionLaunchesOffline) {
    startService();
    signIn("Alex");
    const CliRun online = run({"launch", "1.20.1"}, account());
    ASSERT_EQ(online.exitCode, 0) << online.err;
    // Copied before the reset below, which leaves nothing to ask. The offline runs pass it by
    // hand, as run() adds no address without a service. It has to be the same address, since the
    // sign-in and the kept records belong to it.
    const QString api = QString::fromStdString(service->apiURL());
    service.reset(); // stops the service process by its PID

    const CliRun offline = run({"--service-url", api, "launch", "1.20.1"}, account());
    EXPECT_EQ(offline.exitCode, 0) << offline.err;
    EXPECT_TRUE(contains(offline.out, "Demo game 1.20.1 for Alex: all checks passed")) << offline.out;
    EXPECT_TRUE(contains(offline.err, "Offline: the launcher service cannot be reached; installed versions can be "
                                      "played\n  The launcher service at " +
                                          api.toStdString() + " cannot be reached: the connection was refused."))
        << offline.err;

    const CliRun never = run({"--service-url", api, "launch", "1.19.2"}, account());
    EXPECT_EQ(never.exitCode, 1);
    EXPECT_TRUE(contains(never.err, "1.19.2 has not been installed here yet and needs the network")) << never.err;
}

// The error has to be explained from the answer already received. The count at the end shows that
// no second request was made just to find out the cause.
TEST_F(CliTest, AStartUpFailureNamesItsCauseFromTheOneManifestRead) {
    startService({"--status", "/api/manifest=500"});
    const CliRun failed = run({"versions"});
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_TRUE(contains(failed.err, "The launcher service at " + service->apiURL() +
                                         "/manifest answered with HTTP status 500 instead of the version list."))
        << failed.err;
    EXPECT_FALSE(contains(failed.err, "CError")) << failed.err;
    const auto requests = service->requests();
    // Compares whole paths, so requests for anything else do not count.
    EXPECT_EQ(std::count(requests.begin(), requests.end(), "/api/manifest"), 1);
}

// Reads the favourites as the window would, through the model's roles and not from the stored
// data. The keys are sorted so that a comparison does not depend on the order of the rows.
std::vector<std::string> shownFavorites(const VersionListModel& model) {
    std::vector<std::string> ids;
    for (int row = 0; row < model.rowCount(); ++row)
        if (model.data(model.index(row), VersionListModel::FavoriteRole).toBool())
            ids.push_back(model.data(model.index(row), VersionListModel::VersionKeyRole).toString().toStdString());
    std::sort(ids.begin(), ids.end());
    return ids;
}

// The app (this process's AppState and list model over the store file hearthmark-cli writes with this home) and
// the command line, both running: what the command line stores is shown in the app, and a star in the app keeps
// it.
TEST_F(CliTest, FavouritesFromTheCommandLineSurviveAStarInTheApp) {
    startService();
    // The preferences object is shared by the whole test process, so its file is noted here and
    // set back at the end for the tests that follow.
    const QString savedFile = Preferences::shared().fileName();
    Preferences::shared().useFileForTest(
        QString::fromStdString((home.path() / "config/Hearthmark/Hearthmark.conf").string()));
    // The app side gets a store in memory, so this test does not touch the keyring.
    AppState app(std::make_shared<MemorySecureStore>(),
                 LauncherService(QUrl(QString::fromStdString(service->apiURL()))));
    test::runTask(app.initialize());
    ASSERT_EQ(app.initializationStatus().kind, InitStatus::Kind::Success);
    VersionListModel model;
    model.setAppState(&app);
    // A favourite of the latest release is keyed "release_unspecified", while a version chosen by
    // id gets "custom_" in front of it.
    ASSERT_EQ(shownFavorites(model), std::vector<std::string>{"release_unspecified"});

    for (const char* id : {"1.13.2", "1.16.5", "1.18.2"})
        EXPECT_EQ(run({"favorite", "add", id}).exitCode, 0);
    EXPECT_EQ(run({"settings", "memory", "7"}).exitCode, 0);
    // Noticed without any action in the app, and shown.
    ASSERT_TRUE(test::waitUntil([&] { return app.favoriteVersions().size() == 4; })) << app.favoriteVersions().size();
    EXPECT_TRUE(test::waitUntil([&] { return app.selectedMemoryAllocation() == 7; }));
    EXPECT_EQ(shownFavorites(model),
              (std::vector<std::string>{"custom_1.13.2", "custom_1.16.5", "custom_1.18.2", "release_unspecified"}));

    // A star in the app adds its own and keeps the three; a star taken off takes only that one.
    app.toggleFavorite(VersionType::custom("1.20.1"));
    app.toggleFavorite(VersionType::custom("1.16.5"));
    const std::vector<std::string> expected{"custom_1.13.2", "custom_1.18.2", "custom_1.20.1", "release_unspecified"};
    EXPECT_EQ(shownFavorites(model), expected);
    // The amount came from the command line, and writing the favourites must not have put the
    // older value back.
    EXPECT_EQ(app.selectedMemoryAllocation(), 7);

    // The command line reads the same.
    const std::string listed = run({"versions", "--favorites"}).out;
    // With the tabs on both sides the id has to fill the whole title field, so a longer title that
    // merely contains it does not count.
    for (const char* id : {"1.13.2", "1.18.2", "1.20.1"})
        EXPECT_NE(listed.find(std::string("\t") + id + "\t"), std::string::npos) << listed;
    EXPECT_EQ(listed.find("1.16.5"), std::string::npos) << listed;
    Preferences::shared().useFileForTest(savedFile);
}

// "Installed" only when a launch needs nothing from the network, in `versions` and in the window's list.
TEST_F(CliTest, VersionsMarksWhatIsInstalledAndWhatIsMissing) {
    startService();
    ASSERT_EQ(run({"install", "1.20.1"}).exitCode, 0);
    // Runs the program again on each call, so the mark reflects the disk at that moment. It tells
    // a row without a fourth field, "(none)", from an id that is not in the list at all, "(no
    // row)". The titles of the latest versions are not plain ids, so those rows are not found this
    // way.
    auto markOf = [&](const std::string& id) {
        for (const auto& line : lines(run({"versions"}).out))
            if (const auto row = fields(line); row[1] == id)
                return row.size() > 3 ? row[3] : std::string("(none)");
        return std::string("(no row)");
    };
    EXPECT_EQ(markOf("1.20.1"), "Installed");
    EXPECT_EQ(markOf("1.19.2"), "(none)");

    // Three asset objects gone, one library cut short: a launch would fetch four files.
    std::vector<std::filesystem::path> objects;
    // Takes the first three objects met. The paths are collected before anything is removed, so
    // the folder does not change while it is being walked.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(launcherDirectory() / "assets/objects"))
        if (entry.is_regular_file() && objects.size() < 3)
            objects.push_back(entry.path());
    ASSERT_EQ(objects.size(), 3u);
    for (const auto& object : objects)
        std::filesystem::remove(object);
    std::filesystem::path library;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(launcherDirectory() / "libraries"))
        if (entry.is_regular_file() && entry.path().extension() == ".jar" && library.empty())
            library = entry.path();
    ASSERT_FALSE(library.empty());
    // The file is still there, but at one byte it cannot be the jar it should be. It counts as
    // missing along with the three removed objects, which makes the four in the expected mark.
    std::filesystem::resize_file(library, 1);
    EXPECT_EQ(markOf("1.20.1"), "Partly installed: 4 files missing");

    // The window's rows say the same.
    const QByteArray savedDataHome = qgetenv("XDG_DATA_HOME");
    // The app side runs in this process and not in a child, so the variable has to be changed
    // here, before the objects below are made. The block ends, and destroys them, before the old
    // value is set again.
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString((home.path() / "data").string()));
    {
        AppState app(std::make_shared<MemorySecureStore>(),
                     LauncherService(QUrl(QString::fromStdString(service->apiURL()))));
        test::runTask(app.initialize());
        VersionListModel model;
        model.setAppState(&app);
        const QModelIndex row = model.index(model.rowOf("custom_1.20.1"));
        // The check of the files goes on while the event loop runs, so the mark is waited for. On
        // a time-out the text last shown is printed.
        EXPECT_TRUE(test::waitUntil([&] {
            return model.data(row, VersionListModel::InstallMarkRole).toString() == "Partly installed: 4 files missing";
        })) << model.data(row, VersionListModel::InstallMarkRole).toString().toStdString();
        // Partly installed is not installed: the window must not promise an offline launch while
        // files are missing.
        EXPECT_FALSE(model.data(row, VersionListModel::InstalledRole).toBool());
        EXPECT_EQ(model.data(row, VersionListModel::UnavailableRole).toString(), "") << "online it installs them";
    }
    qputenv("XDG_DATA_HOME", savedDataHome);

    // The next install fetches them, and the mark is back.
    ASSERT_EQ(run({"install", "1.20.1"}).exitCode, 0);
    EXPECT_EQ(markOf("1.20.1"), "Installed");
}

// The process is driven directly and not through run(), since it has to be signalled in the middle
// of its work. Holding one answer back makes that middle last as long as needed, with no guess at
// timing.
TEST_F(CliTest, InterruptedInstallSaysTheNextRunResumes) {
    // The patch is held until the service stops: the install is still running when it is interrupted.
    startService({"--hold", "/api/patch/1.19.2.json"});
    QProcess process;
    process.setProcessEnvironment(environment({}));
    process.start(HEARTHMARK_CLI, {"--service-url", QString::fromStdString(service->apiURL()), "install", "1.19.2"});
    ASSERT_TRUE(process.waitForStarted());
    // waitForReadyRead watches the current read channel, which is standard output by default. The
    // progress lines come on standard error, so without this the loop would not wake for them.
    process.setReadChannel(QProcess::StandardError);
    std::string err;
    // Ends when the line has been seen or when nothing more arrives within 30 seconds; the check
    // below tells the two apart. Signalling any earlier could hit the program before the install
    // has begun.
    while (!contains(err, "Installing 1.19.2") && process.waitForReadyRead(30000))
        err += process.readAllStandardError().toStdString();
    ASSERT_TRUE(contains(err, "Installing 1.19.2")) << err;
    ::kill(static_cast<pid_t>(process.processId()), SIGINT);
    ASSERT_TRUE(process.waitForFinished(120000));
    err += process.readAllStandardError().toStdString();
    // 130 is 128 plus 2, the number of SIGINT: the status by which shells report a program stopped
    // with Ctrl-C.
    EXPECT_EQ(process.exitCode(), 130) << err;
    EXPECT_TRUE(contains(err, "The next run resumes where this one stopped.")) << err;
}

// Replaces the Java runtime of the data set with a script in the place of java, so that the ending
// of the game is fully under the test's control.
TEST_F(CliTest, TheGamesOwnExitStatusBecomesTheLaunchersWithItsOutputOnStandardOutput) {
    // A runtime whose java is a game that prints a line and ends with status 7.
    test::TempDir exitingData;
    // A full copy, because the shared data set must not be changed for the other tests.
    std::filesystem::copy(data(), exitingData.path(), std::filesystem::copy_options::recursive);
    const auto zipPath = exitingData.path() / "files/runtimes/exit7.zip";
    {
        // The writer lives in a block of its own, so it is gone before the archive is read back
        // below for its size and digest.
        tools::ZipWriter zip(zipPath);
        // The mode makes the script executable; without it the launcher could not start it as
        // java. The path is the one at which a runtime bundle keeps its java.
        zip.addFile("Contents/Home/bin/java", "#!/bin/sh\necho output of the game\nexit 7\n", 0755);
    }
    const QByteArray zip = *files::tryRead(zipPath);
    // Size and digest are taken from the very bytes just written, since the launcher would turn
    // down a download that does not match its descriptor.
    const nlohmann::json descriptor = {{"version", 17},
                                       {"url", std::string(tools::dataSetOrigin) + "/runtimes/exit7.zip"},
                                       {"size", zip.size()},
                                       {"sha1", sha1Hex(zip)}};
    files::write(exitingData.path() / "api/java/17.json", QByteArray::fromStdString(descriptor.dump()));
    // startService() would serve the shared data set, so the service is made here directly on the
    // copy.
    service = std::make_unique<test::LocalServiceProcess>(exitingData.path());

    signIn("Alex");
    const CliRun launched = run({"launch", "1.19.2"}, account());
    // The game's 7 is passed on unchanged, so a script can tell it from the launcher's own codes 1
    // and 2.
    EXPECT_EQ(launched.exitCode, 7) << launched.err;
    // An exact comparison: the launcher may add none of its own lines to the stream that belongs
    // to the game.
    EXPECT_EQ(launched.out, "output of the game\n");
    EXPECT_EQ(lines(launched.err).back(), "The game ended with exit code 7") << launched.err;
}

// The signal goes to the launcher's process id, and the launcher then has to end the game it
// started and report that it was stopped.
TEST_F(CliTest, CtrlCStopsARunningGame) {
    startService();
    QProcess process;
    signIn("Alex");
    auto extra = account();
    // The game would play for 120 seconds, twice as long as the wait after the signal. An end
    // within that wait therefore cannot be the game finishing by itself.
    extra.insert({"HEARTHMARK_DEMO_GAME_SECONDS", "120"});
    auto env = environment(extra);
    process.setProcessEnvironment(env);
    process.start(HEARTHMARK_CLI, {"--service-url", QString::fromStdString(service->apiURL()), "launch", "1.20.1"});
    ASSERT_TRUE(process.waitForStarted());
    process.setReadChannel(QProcess::StandardError);
    std::string err;
    while (!contains(err, "The game is running") && process.waitForReadyRead(60000))
        err += process.readAllStandardError().toStdString();
    // Only from this line on is there a game to stop. A signal sent during the install would test
    // the case of the interrupted install instead.
    ASSERT_TRUE(contains(err, "The game is running")) << err;
    ::kill(static_cast<pid_t>(process.processId()), SIGINT);
    ASSERT_TRUE(process.waitForFinished(60000)) << "the game was not stopped";
    err += process.readAllStandardError().toStdString();
    EXPECT_EQ(process.exitCode(), 130) << err;
    EXPECT_TRUE(contains(err, "The game was stopped")) << err;
}

} // namespace

namespace {

// The same texts go to the setting and to the launch option, so the two cannot come to accept
// different things. The whole argument has to be the number: spaces, signs, line breaks and
// prefixes are turned down, not trimmed.
TEST_F(CliTest, AMemoryAmountIsTheWholeTextInBothCommands) {
    startService();
    // Both ends of the range are here, and a leading zero is allowed: "08" is taken as decimal and
    // means 8, while "0255" is refused. The full-width digit is a digit to Unicode but not one of
    // 0 to 9.
    const struct {
        const char* value;
        bool accepted;
    } cases[] = {
        {"8", true},     {"1", true},    {"16", true},   {"08", true},
        {"8\n", false},  {"17", false},  {"255", false}, {"0", false},
        {"\n8", false},  {" 8", false},  {"8 ", false},  {"+8", false},
        {"0x8", false},  {"8\r", false}, {"", false},    {"\xef\xbc\x98", false}, // a full-width digit
        {"0255", false},
    };
    // Every case starts from a stored 5, a value that no accepted row uses, so a changed setting
    // can be told from one left alone. It is set again at the end of each round.
    ASSERT_EQ(run({"settings", "memory", "5"}).exitCode, 0);
    for (const auto& c : cases) {
        const std::string shown = cli::escapeForTerminal(c.value);
        const CliRun stored = run({"settings", "memory", c.value});
        const CliRun launched = run({"launch", "1.20.1", "--memory", c.value});
        if (c.accepted) {
            EXPECT_EQ(stored.exitCode, 0) << shown << stored.err;
            // The expected text goes through a number because "08" is read back as "8": the value
            // is stored, not the way it was typed.
            EXPECT_EQ(run({"settings", "memory"}).out, std::to_string(QString(c.value).toInt()) + "\n") << shown;
            // Taken: the launch goes on, to the sign-in it lacks.
            EXPECT_EQ(launched.exitCode, 1) << shown << launched.err;
            EXPECT_TRUE(contains(launched.err, "hearthmark-cli signin")) << shown << launched.err;
        } else {
            EXPECT_EQ(stored.exitCode, 2) << shown;
            // The value is repeated in escaped form: for "\n8" the message ends in a visible
            // backslash, n and 8, so a line break in an argument cannot split the message.
            EXPECT_TRUE(contains(stored.err, "memory takes a whole number of gigabytes from 1 to 16, not " + shown))
                << shown << stored.err;
            EXPECT_EQ(launched.exitCode, 2) << shown;
            EXPECT_TRUE(contains(launched.err, "--memory takes a whole number of gigabytes from 1 to 16, not " + shown))
                << shown << launched.err;
        }
        ASSERT_EQ(run({"settings", "memory", "5"}).exitCode, 0);
    }
    EXPECT_EQ(run({"settings", "memory"}).out, "5\n");
}

// A whole cycle of sign-in, status, sign-out and status. The name and the token have to go
// together: a name left behind after the sign-out would suggest that a launch could still work.
TEST_F(CliTest, StatusAfterSignInNamesThePlayer) {
    startService();
    signIn("Alex");
    const CliRun status = run({"status"}, account());
    EXPECT_EQ(status.exitCode, 0) << status.err;
    EXPECT_TRUE(contains(status.out, "player: Alex\n")) << status.out << status.err;
    EXPECT_TRUE(contains(status.out, "refresh token: stored\n")) << status.out;
    // Signed out, the token is gone and there is no one to name.
    EXPECT_EQ(run({"signout"}, account()).exitCode, 0);
    const CliRun after = run({"status"}, account());
    EXPECT_TRUE(contains(after.out, "player: none\n")) << after.out;
    EXPECT_TRUE(contains(after.out, "refresh token: none\n")) << after.out;
}

// The ids come from the service, so they are outside text too. A line break in one could otherwise
// add a row to a list that scripts read line by line.
TEST_F(CliTest, VersionIdsFromTheManifestAreEscapedInTheList) {
    test::TempDir forgedData;
    std::filesystem::copy(data(), forgedData.path(), std::filesystem::copy_options::recursive);
    const auto manifestPath = forgedData.path() / "api/manifest.json";
    nlohmann::json manifest = nlohmann::json::parse(files::tryRead(manifestPath)->toStdString());
    // A copy of a real entry, changed in its id alone. The rest of it is well formed, so the entry
    // is listed and not dropped for some other fault.
    nlohmann::json forged = manifest["versions"].back();
    forged["id"] = "0.1\x1b[2J\x1b]0;x\x07\nForged";
    manifest["versions"].push_back(forged);
    files::write(manifestPath, QByteArray::fromStdString(manifest.dump()));
    service = std::make_unique<test::LocalServiceProcess>(forgedData.path());

    const CliRun listed = run({"versions"});
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    expectPlain(listed.out);
    EXPECT_FALSE(contains(listed.out, "\x07"));
    // The usual 907 and the forged entry make 908. Were its line break printed as it is, there
    // would be 909 lines.
    EXPECT_EQ(lines(listed.out).size(), 908u) << "one line per version, the forged one included";
    // The tabs around the id show that it sits whole in its own field, with ESC, BEL and the line
    // feed written out as visible escapes.
    EXPECT_TRUE(contains(listed.out, "\t0.1\\x1B[2J\\x1B]0;x\\x07\\nForged\t")) << listed.out;
    for (const auto& line : lines(listed.out))
        EXPECT_FALSE(line.starts_with("Forged")) << line;
}

// The player's name is chosen by the service's answer and appears in three commands: the sign-in,
// the status and the launch. Each of them has to escape it for itself.
TEST_F(CliTest, APlayerNameFromTheServiceCannotSteerTheTerminal) {
    startService();
    // ESC sequences that clear the screen and retitle the window, and a line break that forges a line.
    const QString player = "Al\x1b[2J\x1b]0;x\x07\nForged";
    auto extra = account();
    extra.insert({{"BROWSER", HEARTHMARK_PLAY_BROWSER},
                  {"HEARTHMARK_HANDOFF", HEARTHMARK_CLI},
                  {"HEARTHMARK_TEST_PLAYER", player}});
    const CliRun signedIn = run({"signin"}, extra);
    const CliRun status = run({"status"}, account());
    const CliRun launched = run({"launch", "1.20.1"}, account());
    // The game's own output on standard output is the game's: only the launcher's lines are checked there.
    for (const std::string* text : {&signedIn.err, &signedIn.out, &status.err, &status.out, &launched.err}) {
        EXPECT_FALSE(contains(*text, "\x1b")) << *text;
        EXPECT_FALSE(contains(*text, "\x07")) << *text;
        for (const auto& line : lines(*text))
            EXPECT_FALSE(line.starts_with("Forged")) << *text;
    }
    // A service or launcher may also turn such a name down. Only where it was accepted is there a
    // name to show, and then it has to be shown escaped and not silently dropped.
    if (signedIn.exitCode == 0) {
        // Shown, with its control characters written as escapes.
        EXPECT_TRUE(contains(signedIn.err, "Signed in as Al\\x1B[2J\\x1B]0;x\\x07\\nForged.")) << signedIn.err;
        EXPECT_TRUE(contains(status.out, "player: Al\\x1B[2J\\x1B]0;x\\x07\\nForged\n")) << status.out;
        EXPECT_TRUE(contains(launched.err, "Signed in as Al\\x1B[2J")) << launched.err;
    }
}

} // namespace

namespace {

// Off Apple silicon the launcher plays the vendor's documents natively, on the runtime of the service's Java
// runtime index (made from this machine's JDK); with macos-arm64 every request is the Apple-silicon launcher's.
class CliHostPlatformTest : public CliTest {
protected:
    // The environment of a run as if on the given platform, signed in and with the index address.
    // The service must be running when this is called; a test that goes offline has to call it
    // before that and keep the result.
    std::map<QString, QString> as(const QString& platform) const {
        auto extra = account();
        extra["HEARTHMARK_PLATFORM"] = platform;
        extra["HEARTHMARK_JAVA_RUNTIME_INDEX"] = QString::fromStdString(service->runtimeIndexURL());
        return extra;
    }
    // Keeps the order and the repeats of the requests, so a comparison with a one-element list
    // also proves that the path was asked for just once. It covers what came since the list was
    // last cleared.
    std::vector<std::string> requestsStartingWith(const std::string& prefix) const {
        std::vector<std::string> found;
        for (const auto& path : service->requests())
            if (path.rfind(prefix, 0) == 0)
                found.push_back(path);
        return found;
    }
    // What the game wrote about its last run. If there is no file the stream does not open and the
    // result is an empty text, so a check for a line in it fails instead of crashing.
    std::string report() const {
        std::ifstream in(gameDirectory() / "hearthmark-report.txt");
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // The component that 1.20.1 names, below the folder for the platform. It is used both to check
    // what was installed and, on other platforms, that nothing was.
    std::filesystem::path linuxRuntime() const { return launcherDirectory() / "runtimes/java-runtime-gamma/linux"; }
};

// Three launches in one home: a first one that installs the runtime, one after a file was damaged,
// and one of a version that is too old. The lists of requests show what each really asked for.
TEST_F(CliHostPlatformTest, OnLinuxTheVendorsDocumentsPlayOnTheIndexsRuntimeAndADamagedFileIsFetchedAlone) {
    startService();
    ASSERT_FALSE(service->runtimeIndexURL().empty()) << "the data set serves a runtime index";
    signIn("Alex");
    EXPECT_TRUE(contains(run({"status"}, as("linux-x86_64")).out, "platform: linux-x86_64"));
    service->clearRequests();
    const CliRun launched = run({"launch", "1.20.1"}, as("linux-x86_64"));
    ASSERT_EQ(launched.exitCode, 0) << launched.err << launched.out;
    EXPECT_TRUE(contains(launched.out, "Demo game 1.20.1 for Alex: all checks passed")) << launched.out;
    EXPECT_TRUE(requestsStartingWith("/api/patch/").empty()) << "no ARM patch off Apple silicon";
    EXPECT_TRUE(requestsStartingWith("/api/java/").empty()) << "no runtime bundle off Apple silicon";
    EXPECT_FALSE(requestsStartingWith("/runtime/").empty());
    EXPECT_TRUE(std::filesystem::is_regular_file(linuxRuntime() / "bin/java"));
    EXPECT_FALSE(std::filesystem::exists(launcherDirectory() / "runtimes/java-17.zip"));
    // 1.20.1 on Linux: 52 libraries (43 for all, 9 for linux) and the client jar; its natives are jars of the
    // class path, with no natives records.
    EXPECT_TRUE(contains(report(), "classpath=53\n")) << report();
    EXPECT_TRUE(contains(report(), "natives=0\n")) << report();

    // One damaged file of the runtime is fetched again, alone; the rest is only checked.
    std::filesystem::path damaged;
    // Takes the first suitable file. Links are passed over because writing through one would
    // damage the file it points to, perhaps a different one, and empty files because the launch is
    // to find content that has changed.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(linuxRuntime() / "lib"))
        if (entry.is_regular_file() && !entry.is_symlink() && entry.file_size() > 0) {
            damaged = entry.path();
            break;
        }
    ASSERT_FALSE(damaged.empty());
    // The file keeps its place and name but now holds seven bytes, so only a check of its content
    // or size can find the fault, not a check of its existence.
    std::ofstream(damaged, std::ios::trunc) << "damaged";
    service->clearRequests();
    const CliRun again = run({"launch", "1.20.1"}, as("linux-x86_64"));
    ASSERT_EQ(again.exitCode, 0) << again.err;
    std::vector<std::string> files;
    // The index is asked for on each launch and is no part of the runtime's files, so it is left
    // out of the count.
    for (const auto& path : requestsStartingWith("/runtime/"))
        if (path != "/runtime/all.json")
            files.push_back(path);
    // (A large file over plain HTTP is asked in byte ranges: one request for each of its pieces.)
    EXPECT_EQ(std::set<std::string>(files.begin(), files.end()).size(), 1u) << testing::PrintToString(files);
    // More than one request is accepted only for a file of at least 8 shifted left by 20 bits,
    // 8,388,608 bytes. A smaller file that was asked for twice would be a real repeat.
    EXPECT_TRUE(files.size() == 1u || std::filesystem::file_size(damaged) >= (8u << 20))
        << testing::PrintToString(files);
    EXPECT_LE(files.size(), 8u) << testing::PrintToString(files);
    EXPECT_TRUE(contains(again.err, ", 1 fetched")) << again.err;

    // Versions before 1.13 are refused here as everywhere, before anything is installed.
    const CliRun old = run({"launch", "1.12.2"}, as("linux-x86_64"));
    EXPECT_EQ(old.exitCode, 1);
    EXPECT_TRUE(contains(old.err, "Unfortunately, This utility does not work with versions prior to 1.13")) << old.err;
    // The absence of the folder shows that the refusal came before any download of the runtime
    // that old versions use.
    EXPECT_FALSE(std::filesystem::exists(launcherDirectory() / "runtimes/jre-legacy"));
}

// The mirror of the Linux test. Comparing with lists of one element demands exactly one request
// for the patch and one for the descriptor, and the last checks make sure that no part of a Linux
// runtime appears.
TEST_F(CliHostPlatformTest, AsMacosArm64EveryRequestIsTheAppleSiliconLaunchersAsToday) {
    startService();
    signIn("Alex");
    service->clearRequests();
    const CliRun launched = run({"launch", "1.20.1"}, as("macos-arm64"));
    ASSERT_EQ(launched.exitCode, 0) << launched.err << launched.out;
    EXPECT_TRUE(contains(launched.out, "Demo game 1.20.1 for Alex: all checks passed")) << launched.out;
    EXPECT_EQ(requestsStartingWith("/api/patch/"), std::vector<std::string>{"/api/patch/1.20.1.json"});
    EXPECT_EQ(requestsStartingWith("/api/java/"), std::vector<std::string>{"/api/java/17.json"});
    EXPECT_TRUE(requestsStartingWith("/runtime/").empty());
    EXPECT_TRUE(std::filesystem::is_directory(launcherDirectory() / "runtimes/java-17.bundle"));
    EXPECT_FALSE(std::filesystem::exists(linuxRuntime()));
}

// The files below the launcher directory that hold what a launch keeps (documents and offline records), with
// their bytes.
std::map<std::string, std::string> keptFiles(const std::filesystem::path& launcher) {
    std::map<std::string, std::string> kept;
    for (const char* folder : {"documents", "offline"})
        for (const auto& entry : std::filesystem::recursive_directory_iterator(launcher / folder))
            if (entry.is_regular_file())
                kept[std::filesystem::relative(entry.path(), launcher).string()] =
                    files::tryRead(entry.path())->toStdString();
    return kept;
}

// A warm install of 1.19.2 as macos-arm64 against a service on the port of the first one (what the launcher keeps
// belongs to the service's address), whose preflight is answered only once every path of `until` has been asked.
class CliWarmStartTest : public CliHostPlatformTest {
protected:
    // The cold install that makes the later one warm. It also learns which replacement the patch
    // names, from the requests, so the tests need no fixed file name.
    void SetUp() override {
        startService();
        service->clearRequests();
        ASSERT_EQ(run({"install", "1.19.2"}, as("macos-arm64")).exitCode, 0);
        for (const auto& path : service->requests())
            if (path.starts_with("/patches/"))
                replacement = path;
        ASSERT_FALSE(replacement.empty()) << "the data set has a replacement";
        // What follows the last colon of the base address, so "host:8080" gives "8080". It is used
        // to start the next service at the same address, without which the kept records would not
        // apply.
        port = QString::fromStdString(service->base().substr(service->base().rfind(':') + 1));
        api = QString::fromStdString(service->apiURL());
        // Frees the port for the service that the test itself starts. Everything needed from this
        // one has been copied by now.
        service.reset();
    }
    // The service holds back its answer to the preflight until the listed paths have been asked.
    // If the launcher waited for the preflight before asking them, neither side would go on, so a
    // completed run proves that the requests went out ahead. Further faults may be given and come
    // first.
    CliRun installHoldingThePreflightUntil(const std::vector<std::string>& until, QStringList faults = {}) {
        faults << "--port" << port << "--hold"
               << "/api/preflight";
        for (const std::string& path : until)
            faults << "--hold-until" << QString::fromStdString(path);
        startService(faults);
        service->clearRequests();
        QProcess install;
        install.setProcessEnvironment(environment(as("macos-arm64")));
        // Uses the address saved in SetUp, which is also that of the new service, thanks to the
        // fixed port.
        install.start(HEARTHMARK_CLI, {"--service-url", api, "install", "1.19.2"});
        // Without the requests asked ahead the preflight is never answered: the install is stopped then.
        if (!install.waitForFinished(60000)) {
            install.kill();
            install.waitForFinished();
            ADD_FAILURE() << "the preflight waited for requests that were not asked ahead";
        }
        return {install.exitCode(), install.readAllStandardOutput().toStdString(),
                install.readAllStandardError().toStdString()};
    }

    std::string replacement;
    QString port;
    QString api;
};

// Four requests have to be on their way before the preflight is answered, and none of them may be
// repeated afterwards, which would waste what was gained by asking early.
TEST_F(CliWarmStartTest, AWarmInstallAsksEveryRevalidationAtOnceAndEachOnce) {
    const std::vector<std::string> revalidations = {"/api/manifest", "/api/patch/1.19.2.json", "/api/java/17.json",
                                                    replacement};
    const CliRun warm = installHoldingThePreflightUntil(revalidations);
    EXPECT_EQ(warm.exitCode, 0) << warm.err;
    EXPECT_TRUE(contains(lines(warm.err).back(), " files verified, nothing fetched")) << warm.err;
    std::map<std::string, int> counts;
    for (const auto& path : service->requests())
        ++counts[path];
    // Looking up a path that was not asked for adds it with a count of zero, and the comparison
    // with 1 then fails. The total below is therefore reliable only together with this loop.
    for (const auto& path : revalidations)
        EXPECT_EQ(counts[path], 1) << path << " was asked ahead, and only then";
    EXPECT_EQ(counts["/api/preflight"], 1);
    // Four revalidations and the preflight make five different paths. A sixth would mean that the
    // warm install asked for something it already had.
    EXPECT_EQ(counts.size(), revalidations.size() + 1) << testing::PrintToString(counts);
}

// Asking ahead must not change what a block means: the early answers have to be thrown away.
// Snapshots of the kept files before and after the run are compared.
TEST_F(CliWarmStartTest, ABlockingPreflightWithRequestsAheadInFlightShowsAndKeepsNothing) {
    auto before = keptFiles(launcherDirectory());
    // Answers that would forget the kept patch and manifest, were they applied; the block comes once they are in.
    const CliRun blocked = installHoldingThePreflightUntil(
        {"/api/manifest", "/api/patch/1.19.2.json"}, {"--block", "This launcher version is retired.", "--status",
                                                      "/api/patch/1.19.2.json=404", "--status", "/api/manifest=404"});
    EXPECT_EQ(blocked.exitCode, 1) << blocked.err;
    EXPECT_TRUE(contains(blocked.err, "This launcher version is retired.")) << blocked.err;
    EXPECT_FALSE(contains(blocked.err, "Installing")) << blocked.err;
    // Only the block is kept, as without requests ahead.
    auto after = keptFiles(launcherDirectory());
    // The folder is named after the service's address, so the name comes from the launcher's own
    // function and is not spelled out here.
    const std::string block =
        (std::filesystem::path("offline") / OfflineStore::folderName(QUrl(api)) / "preflight.json").string();
    EXPECT_TRUE(after.contains(block));
    // Takes the one permitted addition out of the second snapshot, so that any difference left is
    // an error.
    after.erase(block);
    std::vector<std::string> changed;
    // Finds files that were removed or whose bytes changed; the second loop finds files that were
    // added. Both are needed, as neither direction alone sees all differences.
    for (const auto& [path, bytes] : before)
        if (!after.contains(path) || after.at(path) != bytes)
            changed.push_back(path);
    for (const auto& [path, bytes] : after)
        if (!before.contains(path))
            changed.push_back(path);
    EXPECT_TRUE(changed.empty()) << "nothing of the answers was applied or kept: " << testing::PrintToString(changed);
}

// Goes from a refusal, through the player's own Java, to one that is too old, and back to the
// automatic choice. The index of the data set has no runtime for linux-arm64, which starts it off.
TEST_F(CliHostPlatformTest, WhereTheIndexHasNoRuntimeThePlayersOwnJavaPlaysAndAnOlderOneIsRefused) {
    startService();
    signIn("Alex");
    const CliRun refused = run({"launch", "1.20.1"}, as("linux-arm64"));
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(contains(refused.err, "No Java runtime java-runtime-gamma for linux-arm64 in the runtime index at " +
                                          service->runtimeIndexURL()))
        << refused.err;
    EXPECT_TRUE(contains(refused.err, "hearthmark-cli settings java PATH")) << refused.err;

    // Looks along the PATH of the test process, so the machine needs a java there that is recent
    // enough for 1.20.1.
    const QString java = QStandardPaths::findExecutable("java");
    ASSERT_FALSE(java.isEmpty());
    const CliRun stored = run({"settings", "java", java}, as("linux-arm64"));
    ASSERT_EQ(stored.exitCode, 0) << stored.err;
    EXPECT_TRUE(contains(stored.err, "Stored Java: " + java.toStdString())) << stored.err;
    EXPECT_EQ(run({"settings", "java"}).out, java.toStdString() + "\n");
    service->clearRequests();
    const CliRun own = run({"launch", "1.20.1"}, as("linux-arm64"));
    ASSERT_EQ(own.exitCode, 0) << own.err << own.out;
    EXPECT_TRUE(contains(own.out, "Demo game 1.20.1 for Alex: all checks passed")) << own.out;
    // With an own Java in the settings the index is not even asked, which is why the requests were
    // cleared just before this launch.
    EXPECT_TRUE(requestsStartingWith("/runtime/").empty()) << "no runtime is installed for an own Java";
    EXPECT_FALSE(std::filesystem::exists(launcherDirectory() / "runtimes/java-runtime-gamma"));

    // A Java 8 for a version that needs 17: refused, naming both.
    const auto old = home.path() / "jdk8";
    std::filesystem::create_directories(old / "bin");
    // The version is taken from this text, as the script beside it prints nothing: in the old
    // numbering "1.8.0_202" means Java 8, the number the message has to give.
    std::ofstream(old / "release") << "JAVA_VERSION=\"1.8.0_202\"\n";
    std::ofstream(old / "bin/java") << "#!/bin/sh\nexit 0\n";
    // A file made by a stream is not executable, and a java that cannot be run would be a
    // different error from one that is too old.
    std::filesystem::permissions(old / "bin/java", std::filesystem::perms::owner_all);
    ASSERT_EQ(run({"settings", "java", QString::fromStdString((old / "bin/java").string())}).exitCode, 0);
    const CliRun tooOld = run({"launch", "1.20.1"}, as("linux-arm64"));
    EXPECT_EQ(tooOld.exitCode, 1);
    EXPECT_TRUE(contains(tooOld.err, "The Java in the settings is Java 8; 1.20.1 needs Java 17 or later"))
        << tooOld.err;
    // The word auto takes the stored path out of use again, and reading the setting back gives the
    // same word.
    ASSERT_EQ(run({"settings", "java", "auto"}).exitCode, 0);
    EXPECT_EQ(run({"settings", "java"}).out, "auto\n");
}

// Offline on Linux: the runtime is checked against the manifest kept beside it, and a missing file is counted.
TEST_F(CliHostPlatformTest, OfflineOnLinuxTheKeptRuntimeIsCheckedAndPlays) {
    startService();
    signIn("Alex");
    // Made while the service is still running, because as() asks it for the index address. The map
    // is then used unchanged for the runs without a service.
    auto extra = as("linux-x86_64");
    ASSERT_EQ(run({"launch", "1.20.1"}, extra).exitCode, 0);
    const QString api = QString::fromStdString(service->apiURL());
    service.reset(); // stops the service process by its PID

    const CliRun offline = run({"--service-url", api, "launch", "1.20.1"}, extra);
    EXPECT_EQ(offline.exitCode, 0) << offline.err;
    EXPECT_TRUE(contains(offline.out, "Demo game 1.20.1 for Alex: all checks passed")) << offline.out;

    // Removes the one file without which nothing could be started. The message has to give the
    // count and the path, so the player knows what the network is needed for.
    std::filesystem::remove(linuxRuntime() / "bin/java");
    const CliRun missing = run({"--service-url", api, "launch", "1.20.1"}, extra);
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_TRUE(contains(missing.err, "1 file is missing and needs the network")) << missing.err;
    EXPECT_TRUE(contains(missing.err, "runtimes/java-runtime-gamma/linux/bin/java")) << missing.err;
}

} // namespace
