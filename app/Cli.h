// SPDX-License-Identifier: MIT
// hearthmark-cli: the launcher on the command line, on the same core as the app (its AppState, preferences and
// secure store). Each command is a row of one table (name, summary, options, arguments, what it runs); the help,
// the usage errors, the dispatch, the man page and the shell completions are all made from that table.
#pragma once

#include "CliProgress.h"

#include "core/AppState.h"

#include <QCommandLineParser>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace hm::cli {

constexpr int exitFailure = 1;
constexpr int exitUsage = 2;
constexpr int exitInterrupted = 130;

// A usage error: what was wrong; the run ends with exit status 2.
struct UsageError {
    std::string message;
    std::string command; // whose help to point at, empty for the top level
};

// What is wrong with a value as typed, or empty when it is accepted.
using ValueCheck = std::function<std::string(const QString& value)>;

// One option of a command (or of every command), as the parser takes it and the help shows it.
struct OptionSpec {
    QStringList names;              // {"q", "quiet"}: one letter for the short form
    QString valueName;              // empty for a flag
    std::string help;               // may hold line breaks
    std::vector<std::string> words; // the values to complete (and, with a check, the only ones taken)
    bool file = false;              // the value is a file name
    ValueCheck check;
    bool hidden = false; // left out of --help (the generators' own options)
};

// One argument of a command.
struct ArgumentSpec {
    std::string name; // "VERSION"
    std::string help;
    bool optional = false;
    std::vector<std::string> words; // the values to complete
    bool file = false;
    ValueCheck check;
};

// What a command needs before it runs.
enum class Needs {
    preferences, // only the stored preferences: no service, no secure store
    account,     // the state with its secure store; the service may be unreachable
    manifest,    // a start-up that loaded the version list
};

class Cli;

// A parsed command line, as a command's run function gets it.
struct Invocation {
    const QCommandLineParser& parser;
    QStringList arguments;
};

struct CommandSpec {
    std::string name;
    std::string summary;     // one line, lower case, for the command list
    std::string description; // what the command does, in sentences
    std::vector<ArgumentSpec> arguments;
    std::vector<OptionSpec> options;
    Needs needs = Needs::manifest;
    bool saysWithoutSecureStore = false; // say that a sign-in lasts for this run only when no store is reachable
    QCoro::Task<int> (Cli::*run)(const Invocation&) = nullptr;

    // "launch VERSION [--memory GB]"
    std::string synopsis() const;
};

const std::vector<CommandSpec>& commandTable();
// The options every command takes, before or after the command name.
const std::vector<OptionSpec>& globalOptionTable();
const CommandSpec* findCommand(const QString& name);

// The texts made from the table.
std::string topHelp();
std::string commandHelp(const CommandSpec& command);
std::string manPage(const std::string& version);
// The completion script for "bash", "zsh" or "fish"; empty for any other shell.
std::string completionScript(const std::string& shell);

// A whole number of gigabytes in the launcher's one memory range, written as digits only.
std::optional<int> parseMemory(const QString& value);

class Cli {
public:
    explicit Cli(QStringList arguments) : m_arguments(std::move(arguments)) {}

    QCoro::Task<int> run();
    // Ctrl-C: the running step's own reaction the first time, the end of the process the second time.
    void interrupt();

    // The commands' run functions, as the table names them.
    QCoro::Task<int> runVersions(const Invocation& invocation);
    QCoro::Task<int> runInstall(const Invocation& invocation);
    QCoro::Task<int> runLaunch(const Invocation& invocation);
    QCoro::Task<int> runExport(const Invocation& invocation);
    QCoro::Task<int> runFavorite(const Invocation& invocation);
    QCoro::Task<int> runSettings(const Invocation& invocation);
    QCoro::Task<int> runSignIn(const Invocation& invocation);
    QCoro::Task<int> runSignOut(const Invocation& invocation);
    QCoro::Task<int> runStatus(const Invocation& invocation);

private:
    struct Settings {
        bool quiet = false;
        bool verbose = false;
        QString serviceURL;
        QString logFile;
        bool help = false;
        bool version = false;

        void take(const QCommandLineParser& parser);
    };

    QCoro::Task<int> dispatch(const CommandSpec& command, const QStringList& rest);
    QCoro::Task<bool> startUp();
    QCoro::Task<int> versions(bool favoritesOnly, std::optional<QString> type);
    QCoro::Task<int> install(const QString& version, bool startGame, std::optional<int> memory);
    QCoro::Task<int> waitForGame(QProcess* game);
    QCoro::Task<int> exportDocument(const QString& version, const QString& file);
    QCoro::Task<int> favorite(const QString& action, const QString& version);
    int settingsMemory(std::optional<QString> value);
    QCoro::Task<int> settingsService(std::optional<QString> value, bool clear);
    QCoro::Task<int> settingsJava(std::optional<QString> value);
    std::optional<VersionManifest::VersionTypeMetadataPair> versionOrSay(const QString& name);
    void status(const std::string& line) const;
    void error(const std::string& line) const;
    // A failure: what happened (after `lead`, when given), beneath it what more there is to say; the detail goes
    // to the diagnostic lines.
    void failure(const FailureText& failure, const std::string& lead = {}) const;

    QStringList m_arguments;
    Settings m_settings;
    std::unique_ptr<AppState> m_state;
    std::unique_ptr<Progress> m_progress;
    std::function<void()> m_onInterrupt; // what Ctrl-C does now; empty: end at once
    bool m_interrupted = false;
};

} // namespace hm::cli
