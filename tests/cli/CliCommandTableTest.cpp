// SPDX-License-Identifier: MIT
// What is made from hearthmark-cli's command table (the help, the man page, the shell completions) names every
// command the table has; and the one writer of status and error lines lets no control character through.
#include "Cli.h"
#include "CliText.h"
#include "ManPage.h"

#include "BuildConfig.h"

#include "support/TestEnvironment.h"

#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <set>
#include <sstream>
#include <unistd.h>

using namespace hm;

namespace {

struct ProgramRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

ProgramRun runProgram(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    EXPECT_TRUE(process.waitForFinished(60000)) << program.toStdString();
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            process.readAllStandardOutput().toStdString(), process.readAllStandardError().toStdString()};
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A shell's own syntax check of a script (bash -n, zsh -n, fish -n).
void expectShellAccepts(const std::string& shell, const std::string& script, const std::filesystem::path& file) {
    std::ofstream(file) << script;
    const ProgramRun checked = runProgram(QString::fromStdString(shell), {"-n", QString::fromStdString(file.string())});
    EXPECT_EQ(checked.exitCode, 0) << shell << ": " << checked.err;
}

TEST(CliCommandTable, HelpManPageAndCompletionsNameEveryCommand) {
    test::TempDir dir;
    const ProgramRun help = runProgram(HEARTHMARK_CLI, {"--help"});
    const ProgramRun man = runProgram(HEARTHMARK_CLI, {"--print-man-page"});
    ASSERT_EQ(man.exitCode, 0) << man.err;
    EXPECT_TRUE(man.out.starts_with(".TH \"HEARTHMARK\\-CLI\" 1 ")) << man.out.substr(0, 80);
    for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "ENVIRONMENT", "FILES", "EXIT STATUS"})
        EXPECT_TRUE(contains(man.out, ".SH \"" + std::string(section) + "\"\n")) << section;
    EXPECT_TRUE(contains(man.out, "HEARTHMARK_SERVICE_URL"));

    std::map<std::string, std::string> completions;
    for (const char* shell : {"bash", "zsh", "fish"}) {
        const ProgramRun script = runProgram(HEARTHMARK_CLI, {"--print-completion", shell});
        ASSERT_EQ(script.exitCode, 0) << shell << script.err;
        completions[shell] = script.out;
        for (const char* selector : {"release", "snapshot"})
            EXPECT_TRUE(contains(script.out, selector)) << shell;
    }
    ASSERT_FALSE(cli::commandTable().empty());
    for (const auto& command : cli::commandTable()) {
        EXPECT_TRUE(contains(help.out, "  " + command.synopsis() + "  ")) << command.name;
        EXPECT_TRUE(contains(man.out, ".SS \"" + roffEscaped(command.synopsis()) + "\"\n")) << command.name;
        for (const auto& option : command.options)
            EXPECT_TRUE(contains(man.out, "\\-\\-" + roffEscaped(option.names.last().toStdString())))
                << command.name << " --" << option.names.last().toStdString();
        EXPECT_TRUE(contains(completions["bash"], "    " + command.name + ")\n")) << command.name;
        EXPECT_TRUE(contains(completions["zsh"], "'" + command.name + ":")) << command.name;
        EXPECT_TRUE(contains(completions["fish"], "-a " + command.name + " ")) << command.name;
        for (const auto& [shell, script] : completions)
            for (const auto& option : command.options)
                EXPECT_TRUE(contains(script, option.names.last().toStdString())) << shell << " " << command.name;
    }
    // The generators' options are for the package, not for the player.
    EXPECT_FALSE(contains(help.out, "print-")) << help.out;

    expectShellAccepts("bash", completions["bash"], dir.path() / "hearthmark-cli.bash");
    for (const char* shell : {"zsh", "fish"})
        if (const QString found = QStandardPaths::findExecutable(shell); !found.isEmpty())
            expectShellAccepts(found.toStdString(), completions[shell],
                               dir.path() / ("hearthmark-cli." + std::string(shell)));

    // roff's own check, where groff is installed: no warning about the page.
    if (const QString groff = QStandardPaths::findExecutable("groff"); !groff.isEmpty()) {
        const auto page = dir.path() / "hearthmark-cli.1";
        std::ofstream(page) << man.out;
        const ProgramRun checked = runProgram(groff, {"-man", "-ww", "-z", QString::fromStdString(page.string())});
        EXPECT_EQ(checked.exitCode, 0);
        EXPECT_EQ(checked.err, "");
    }

    const ProgramRun unknownShell = runProgram(HEARTHMARK_CLI, {"--print-completion", "tcsh"});
    EXPECT_EQ(unknownShell.exitCode, 2);
    EXPECT_TRUE(contains(unknownShell.err, "--print-completion takes bash, zsh or fish, not tcsh")) << unknownShell.err;
    EXPECT_EQ(unknownShell.out, "");
}

TEST(CliCommandTable, BashCompletesCommandsSelectorsAndOptionValues) {
    test::TempDir dir;
    const auto script = dir.path() / "hearthmark-cli.bash";
    std::ofstream(script) << runProgram(HEARTHMARK_CLI, {"--print-completion", "bash"}).out;
    const struct {
        const char* line; // the words typed, the last one being completed
        const char* expected;
    } cases[] = {
        {"hearthmark-cli la", "launch"},
        {"hearthmark-cli launch ''", "release snapshot"},
        {"hearthmark-cli --service-url http://127.0.0.1:1/api install s", "snapshot"},
        {"hearthmark-cli favorite ''", "add remove"},
        {"hearthmark-cli favorite add r", "release"},
        {"hearthmark-cli versions --type old_", "old_beta old_alpha"},
        {"hearthmark-cli launch 1.20.1 --mem", "--memory"},
        {"hearthmark-cli settings ''", "memory java service"},
        {"hearthmark-cli help sign", "signin signout"},
    };
    for (const auto& c : cases) {
        const std::string program = "source '" + script.string() + "'; COMP_WORDS=(" + c.line +
                                    "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _hearthmark_cli; echo "
                                    "\"${COMPREPLY[*]}\"";
        const ProgramRun completed = runProgram("bash", {"-c", QString::fromStdString(program)});
        EXPECT_EQ(completed.out, std::string(c.expected) + "\n") << c.line << "\n" << completed.err;
    }
}

TEST(CliCommandTable, FishCompletesCommandsSelectorsAndOptionValues) {
    const QString fish = QStandardPaths::findExecutable("fish");
    if (fish.isEmpty())
        GTEST_SKIP() << "no fish here";
    test::TempDir dir;
    const auto script = dir.path() / "hearthmark-cli.fish";
    std::ofstream(script) << runProgram(HEARTHMARK_CLI, {"--print-completion", "fish"}).out;
    const struct {
        const char* line;
        std::vector<std::string> offered;
    } cases[] = {
        {"hearthmark-cli la", {"launch"}},
        {"hearthmark-cli launch ", {"release", "snapshot"}},
        {"hearthmark-cli favorite ", {"add", "remove"}},
        {"hearthmark-cli versions --type ", {"old_alpha", "old_beta", "release", "snapshot"}},
    };
    for (const auto& c : cases) {
        const std::string program = "source '" + script.string() + "'; complete -C '" + c.line + "'";
        const ProgramRun completed = runProgram(fish, {"-c", QString::fromStdString(program)});
        std::set<std::string> words;
        std::istringstream in(completed.out);
        for (std::string line; std::getline(in, line);)
            words.insert(line.substr(0, line.find('\t')));
        for (const auto& word : c.offered)
            EXPECT_TRUE(words.contains(word)) << c.line << " -> " << completed.out << completed.err;
    }
}

TEST(CliCommandTable, TheDesktopAppWritesItsManPageWithoutAWindow) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("DISPLAY");
    environment.remove("WAYLAND_DISPLAY");
    environment.remove("QT_QPA_PLATFORM");
    process.setProcessEnvironment(environment);
    process.start(HEARTHMARK_APP, {"--print-man-page"});
    ASSERT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitCode(), 0);
    const std::string page = process.readAllStandardOutput().toStdString();
    EXPECT_TRUE(page.starts_with(".TH \"HEARTHMARK\" 1 ")) << page.substr(0, 80);
    for (const char* part : {".SH \"SYNOPSIS\"", "\\-\\-service\\-url", "hearthmark:URL", "hearthmark\\-cli(1)"})
        EXPECT_TRUE(contains(page, part)) << part;

    // The version too, the one the command line and the package give.
    process.start(HEARTHMARK_APP, {"--version"});
    ASSERT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_EQ(process.readAllStandardOutput().toStdString(), std::string("hearthmark ") + build::version + "\n");

    // The help and the usage errors too: one line, exit status 2, and still no window.
    const struct {
        QStringList arguments;
        int exitCode;
        const char* out;
        const char* err;
    } cases[] = {
        {{"--help"}, 0, "Usage: hearthmark [--service-url URL] [hearthmark:URL]\n", ""},
        {{"-h"}, 0, "Usage: hearthmark [--service-url URL] [hearthmark:URL]\n", ""},
        {{"--bogus"}, 2, "", "hearthmark: unknown option --bogus (hearthmark --help lists the options)\n"},
        {{"extra"}, 2, "", "hearthmark: unexpected argument extra (hearthmark --help lists the options)\n"},
        {{"--service-url"}, 2, "", "hearthmark: --service-url needs a URL (hearthmark --help lists the options)\n"},
    };
    for (const auto& c : cases) {
        process.start(HEARTHMARK_APP, c.arguments);
        ASSERT_TRUE(process.waitForFinished(60000));
        const std::string shown = c.arguments.join(' ').toStdString();
        EXPECT_EQ(process.exitCode(), c.exitCode) << shown;
        const std::string out = process.readAllStandardOutput().toStdString();
        EXPECT_EQ(out.substr(0, std::string(c.out).size()), c.out) << shown << "\n" << out;
        EXPECT_EQ(process.readAllStandardError().toStdString(), c.err) << shown;
    }
}

// Standard error, captured while it lives.
class CapturedStderr {
public:
    CapturedStderr() : m_saved(::dup(STDERR_FILENO)) {
        ::fflush(stderr);
        const int file = ::open(m_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(file, STDERR_FILENO);
        ::close(file);
    }
    std::string text() {
        std::cerr << std::flush;
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
        std::ifstream in(m_file);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

private:
    test::TempDir m_dir;
    std::string m_file = (m_dir.path() / "stderr").string();
    int m_saved;
};

TEST(CliWriteLine, NoControlCharacterReachesTheTerminal) {
    const struct {
        std::string line;
        std::string written;
    } cases[] = {
        {"Signed in as Alex.", "Signed in as Alex.\n"},
        {"Signed in as \x1b[2J\x1b]0;owned\x07.", "Signed in as \\x1B[2J\\x1B]0;owned\\x07.\n"},
        {"Login failed\nSigned in as Notch.", "Login failed\\nSigned in as Notch.\n"},
        {"progress\r100%", "progress\\r100%\n"},
        {"\xc2\x9b"
         "2J",
         "\\u{009B}2J\n"},
        // Text a caller escaped already is written as it is, not escaped twice.
        {cli::escapeForTerminal("a\nb\\c"), "a\\nb\\\\c\n"},
        {"caf\xc3\xa9", "caf\xc3\xa9\n"},
    };
    for (const auto& c : cases) {
        CapturedStderr captured;
        cli::writeLine(c.line);
        EXPECT_EQ(captured.text(), c.written) << c.line;
    }
}

} // namespace
