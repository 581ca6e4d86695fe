// SPDX-License-Identifier: MIT
// hearthmark-cli: the launcher on the command line, on the same core as the app (its AppState, preferences and
// secure store). Data goes to standard output, status, progress and errors to standard error.
#include "CliAccount.h"
#include "CliProgress.h"
#include "CliText.h"

#include "account/LauncherService.h"
#include "core/AppState.h"
#include "core/ExportVersion.h"
#include "core/VersionRows.h"
#include "foundation/CError.h"
#include "foundation/Json.h"
#include "foundation/Log.h"
#include "installation/DownloadManager.h"
#include "platform/SecureStore.h"
#include "platform/UrlHandoff.h"

#include <QCommandLineParser>
#ifndef Q_OS_MACOS
#endif
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPromise>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QTimer>

#include <qcoro/qcorofuture.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <iostream>
#include <map>
#include <unistd.h>

using namespace hm;
using namespace hm::cli;

namespace {

// Parses the command line, runs one command on the launcher core and turns the outcome into an
// exit status. main() runs Cli::run() as a coroutine inside the event loop; run() reads the
// options before the command, dispatch() those after it. Once the usage is checked, dispatch()
// creates the AppState that most commands share and awaits the command. Bad usage travels as a
// UsageError and is printed in run(). Ctrl-C reaches Cli::interrupt() through a pipe, and
// m_onInterrupt holds what it does at that moment.
constexpr int exitFailure = 1;
constexpr int exitUsage = 2;
// The shell convention for an end by signal: 128 plus SIGINT's number, 2.
constexpr int exitInterrupted = 130;

// A usage error: what was wrong; the run ends with exit status 2.
struct UsageError {
    // Printed as it is, so whoever throws escapes any outside text in it first.
    std::string message;
    std::string command; // whose help to point at, empty for the top level
};

// A row of the command table, which feeds both the help and the lookup. dispatch() compares `name`
// with literals: a new row needs its own branch there, or it would fall through to signIn() at the
// end.
struct Command {
    const char* name;
    const char* synopsis;
    const char* summary;
    const char* details;
};

const Command commands[] = {
    {"versions", "versions [--favorites] [--type TYPE]", "list the versions, favourites first",
     "Lists the versions in the app's order, one a line: \"*\" for a favourite, the title and the release time,\n"
     "separated by tabs.\n\n"
     "  --favorites   only the favourites\n"
     "  --type TYPE   only versions of this type: release, snapshot, old_beta or old_alpha\n"},
    {"install", "install VERSION", "install a version without starting the game",
     "Installs everything a launch needs (version document, client jar, Java runtime, assets, libraries,\n"
     "natives) without starting the game. Files already present and intact are kept.\n"},
    {"launch", "launch VERSION [--memory GB]", "install a version and run the game",
     "Installs the version and runs the game; the game's own output passes through on standard output.\n"
     "Ctrl-C stops the game. Exits with the game's exit status when it ends with one other than 0.\n\n"
     "  --memory GB   the game's maximum heap for this launch only (a whole number from 1 to 255);\n"
     "                the stored setting is not changed (see: settings memory)\n"},
    {"export", "export VERSION FILE", "write the version document a launch uses to FILE",
     "Writes the version document as a launch would use it (with the ARM patch applied), in its JSON\n"
     "writing form, to FILE; an existing file is replaced once the new one is complete.\n"},
    {"favorite", "favorite add|remove VERSION", "add or remove a favourite",
     "Adds the version to the favourites, or removes it. \"release\" and \"snapshot\" follow the latest one;\n"
     "an id pins that version.\n"},
    {"settings", "settings memory [GB]", "show or store the game's memory setting",
     "Without GB shows the stored maximum heap; with GB (a whole number from 1 to 255) stores it for every\n"
     "later launch, the app's too.\n"},
    {"signin", "signin", "sign in with a Microsoft account", "Signs in through the launcher service.\n"},
    {"signout", "signout", "sign out and forget the stored token", "Clears the credentials and the stored token.\n"},
    {"status", "status", "show the player, the stored token, the directories and the service",
     "Shows who is signed in, whether a refresh token is stored, the launcher's directories and the service URL.\n"},
};

const char* globalOptionsHelp = "Options for every command:\n"
                                "  -h, --help         this help; COMMAND --help for a command's\n"
                                "  --version          the launcher's version\n"
                                "  --service-url URL  the launcher service (default: HEARTHMARK_SERVICE_URL, else "
                                "the built-in one)\n"
                                "  -q, --quiet        no status or progress, only data and errors\n"
                                "  -v, --verbose      the launcher's diagnostic lines too (on standard error)\n"
                                "  --log-file FILE    append the diagnostic lines to FILE\n";

std::string topHelp() {
    std::string text = "Usage: hearthmark-cli [options] COMMAND [arguments]\n\nCommands:\n";
    for (const auto& command : commands) {
        std::string synopsis = command.synopsis;
        // Pads to the summary column with at least two spaces. The longest synopsis, that of
        // versions, has 36 characters and so just fits the 38.
        synopsis.resize(std::max<size_t>(synopsis.size() + 2, 38), ' ');
        text += "  " + synopsis + command.summary + "\n";
    }
    text += "\nVERSION is a version id, \"release\" for the latest release or \"snapshot\" for the latest "
            "snapshot.\n\n";
    text += globalOptionsHelp;
    text += "\nExit status: 0 done, 1 the launcher failed, 2 bad usage, 130 interrupted; launch: the game's "
            "own\nwhen it is not 0.\n";
    return text;
}

std::string commandHelp(const Command& command) {
    return std::string("Usage: hearthmark-cli [options] ") + command.synopsis + "\n\n" + command.details + "\n" +
           globalOptionsHelp;
}

// The match is exact and case-sensitive. The pointer leads into the static table, so it stays
// valid for the whole run; null means unknown.
const Command* findCommand(const QString& name) {
    for (const auto& command : commands)
        if (name == command.name)
            return &command;
    return nullptr;
}

// The number of single-character insertions, deletions and replacements that turn `a` into `b`,
// kept in one row instead of a full table. After round i, row[j] is the distance between the first
// i characters of `a` and the first j of `b`. "instal" and "install" are 1 apart.
size_t editDistance(const std::string& a, const std::string& b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t above = row[j];
            // row[j] still holds the previous round's value here and row[j - 1] already this
            // round's; `diagonal` saves the previous round's j - 1, which has been overwritten.
            // The three candidates are deletion, insertion, and replacement, which costs nothing
            // when the characters match.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

std::string text(const QString& value, size_t limit = 200) {
    return escapeForTerminal(value.toStdString(), limit);
}

// The options every command takes, before or after the command name.
struct GlobalOptions {
    QCommandLineOption help{{"h", "help"}};
    QCommandLineOption version{"version"};
    QCommandLineOption serviceURL{"service-url", {}, "URL"};
    QCommandLineOption quiet{{"q", "quiet"}};
    QCommandLineOption verbose{{"v", "verbose"}};
    QCommandLineOption logFile{"log-file", {}, "FILE"};

    // Both parsers get the same options, so "-q install X" and "install -q X" mean the same.
    void addTo(QCommandLineParser& parser) const {
        parser.addOptions({help, version, serviceURL, quiet, verbose, logFile});
    }
};

// The options merged from two parses: what stood before the command name and what stood after it.
struct Settings {
    bool quiet = false;
    bool verbose = false;
    QString serviceURL;
    QString logFile;
    bool help = false;
    bool version = false;

    // Called once for each parser. A switch that is on stays on, and a value is replaced only if
    // the later parse has one: in "--log-file a install X --log-file b" the file is b.
    void take(const QCommandLineParser& parser, const GlobalOptions& options) {
        quiet = quiet || parser.isSet(options.quiet);
        verbose = verbose || parser.isSet(options.verbose);
        help = help || parser.isSet(options.help);
        version = version || parser.isSet(options.version);
        if (parser.isSet(options.serviceURL))
            serviceURL = parser.value(options.serviceURL);
        if (parser.isSet(options.logFile))
            logFile = parser.value(options.logFile);
    }
};

// Uses parse() and not process(), which would print the error and end the process itself instead
// of leaving both to run().
void parseOrThrow(QCommandLineParser& parser, const QStringList& arguments, const std::string& command) {
    if (!parser.parse(arguments)) {
        std::string message = parser.errorText().toStdString();
        // Qt says "Unknown option 'bogus'."; name the option as it was typed.
        static const QRegularExpression unknown("^Unknown options?:? '?([^']*)'?\\.$");
        if (const auto match = unknown.match(parser.errorText()); match.hasMatch()) {
            QStringList names = match.captured(1).split(", ");
            // Qt reports the names without dashes, so they are put back by length: "x" becomes
            // "-x" and "bogus" becomes "--bogus".
            for (auto& name : names)
                name.prepend(name.size() == 1 ? "-" : "--");
            message = (names.size() == 1 ? "unknown option " : "unknown options ") + names.join(", ").toStdString();
        }
        throw UsageError{escapeForTerminal(message), command};
    }
}

// A whole number of gigabytes from 1 to 255.
std::optional<int> parseMemory(const QString& value) {
    // Three digits at most keep toInt() from overflowing, and signs and fractions are refused. 256
    // to 999 pass the pattern and fail the range check below.
    static const QRegularExpression digits("^[0-9]{1,3}$");
    if (!digits.match(value).hasMatch())
        return std::nullopt;
    const int gigabytes = value.toInt();
    if (gigabytes < 1 || gigabytes > 255)
        return std::nullopt;
    return gigabytes;
}

// The manifest's row for VERSION: "release", "snapshot", or an id (the latest release's and snapshot's ids too).
std::optional<VersionManifest::VersionTypeMetadataPair> resolveVersion(const VersionManifest& manifest,
                                                                       const QString& name) {
    const auto rows = manifest.versionTypeMetadataPairs();
    const std::optional<VersionType> symbolic = name == "release"    ? std::optional(VersionType::release())
                                                : name == "snapshot" ? std::optional(VersionType::snapshot())
                                                                     : std::nullopt;
    const std::string id = name.toStdString();
    // Points into `rows`, so the row is copied out before the function returns.
    const VersionManifest::VersionTypeMetadataPair* byId = nullptr;
    for (const auto& row : rows) {
        if (symbolic && row.version == *symbolic)
            return row;
        // The same id can stand in several rows, for example as the latest release and on its own.
        // A custom row replaces a match found earlier, so an id prefers the pinned version to the
        // one that follows the latest.
        if (!symbolic && row.metadata.id == id && (!byId || row.version.kind() == VersionType::Kind::custom))
            byId = &row;
    }
    if (byId)
        return *byId;
    return std::nullopt;
}

// No secure store: nothing is read and nothing can be kept, so a token stays in memory for the run, and one that
// an older launcher left in the plain preferences stays there (moving it into memory would lose it).
class NoSecureStore : public SecureStore {
public:
    QCoro::Task<std::optional<QString>> read(QString) override { co_return std::nullopt; }
    QCoro::Task<bool> write(QString, QString) override { co_return false; }
};

// Ctrl-C: a pipe the signal handler writes to, read on the main thread.
int interruptPipe[2] = {-1, -1};

void onInterrupt(int) {
    const char byte = 1;
    // write() may be called in a signal handler; Qt and the streams may not. A failed write on a
    // full pipe loses nothing, since the bytes already there wake the main thread.
    [[maybe_unused]] const auto written = ::write(interruptPipe[1], &byte, 1);
}

// One run of the program. Settings, state and progress are members because the commands are
// coroutines that suspend and resume while the event loop runs.
class Cli {
public:
    explicit Cli(QStringList arguments) : m_arguments(std::move(arguments)) {}

    QCoro::Task<int> run();
    // Ctrl-C: the running step's own reaction the first time, the end of the process the second time.
    void interrupt();

private:
    // The commands take several arguments by reference. dispatch() awaits each command, so its own
    // frame keeps those strings alive until the command is done.
    QCoro::Task<int> dispatch(const Command& command, const QStringList& rest);
    QCoro::Task<bool> startUp();
    QCoro::Task<int> versions(bool favoritesOnly, std::optional<QString> type);
    QCoro::Task<int> install(const QString& version, bool startGame, std::optional<int> memory);
    QCoro::Task<int> exportDocument(const QString& version, const QString& file);
    QCoro::Task<int> favorite(const QString& action, const QString& version);
    int settingsMemory(std::optional<QString> value);
    // Prints the error itself when the version is unknown, so callers just return exitFailure on
    // an empty result.
    std::optional<VersionManifest::VersionTypeMetadataPair> versionOrSay(const QString& name);
    void status(const std::string& line) const;
    void error(const std::string& line) const;

    QStringList m_arguments;
    GlobalOptions m_global;
    Settings m_settings;
    // Empty until dispatch() has checked the usage. The settings command ends before that and uses
    // a state of its own.
    std::unique_ptr<AppState> m_state;
    std::unique_ptr<Progress> m_progress;
    std::function<void()> m_onInterrupt; // what Ctrl-C does now; empty: end at once
    // Set by the first Ctrl-C and not cleared again, so the next one ends the process whatever
    // handler is in place.
    bool m_interrupted = false;
};

void Cli::status(const std::string& line) const {
    if (!m_settings.quiet)
        std::cerr << line << "\n";
}

void Cli::error(const std::string& line) const {
    std::cerr << line << "\n";
}

void Cli::interrupt() {
    if (m_interrupted || !m_onInterrupt) {
        std::cerr << "\nInterrupted\n";
        // Ends at once, without destructors or exit handlers, so a suspended command cannot hold
        // the process back.
        std::_Exit(exitInterrupted);
    }
    // Set before the handler runs, so install() can tell a cancelled launch from a failed one when
    // its wait returns.
    m_interrupted = true;
    m_onInterrupt();
}

QCoro::Task<int> Cli::run() {
    try {
        QCommandLineParser top;
        m_global.addTo(top);
        top.addPositionalArgument("command", {});
        // Everything from the command name on is left unparsed, because this parser does not know
        // the commands' own options. "launch X --memory 4" gives the four positionals launch, X,
        // --memory and 4, and dispatch() parses the last three.
        top.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
        parseOrThrow(top, m_arguments, {});
        m_settings.take(top, m_global);
        const QStringList positional = top.positionalArguments();
        // Help and version are answered here only without a command. With one, the switches are
        // kept in m_settings and dispatch() answers them, so "-h install" shows the help of
        // install.
        if (positional.isEmpty()) {
            if (m_settings.help) {
                std::cout << topHelp();
                co_return 0;
            }
            if (m_settings.version) {
                std::cout << "hearthmark-cli " << HEARTHMARK_VERSION << "\n";
                co_return 0;
            }
            throw UsageError{"missing command", {}};
        }
        QString name = positional.first();
        QStringList rest = positional.mid(1);
        if (name == "help") { // "help COMMAND" is "COMMAND --help"
            if (rest.isEmpty()) {
                std::cout << topHelp();
                co_return 0;
            }
            name = rest.takeFirst();
            rest.prepend("--help");
        }
        const Command* command = findCommand(name);
        if (!command) {
            std::string message = "unknown command " + text(name);
            // Each name within two edits is offered, which can be more than one: "signon" is 1
            // from signin and 2 from signout.
            for (const auto& candidate : commands)
                if (editDistance(name.toStdString(), candidate.name) <= 2)
                    message += " (did you mean " + std::string(candidate.name) + "?)";
            throw UsageError{message, {}};
        }
        // Awaited inside the try block, so a UsageError thrown in dispatch() is caught below.
        // Other exceptions pass on to main().
        co_return co_await dispatch(*command, rest);
    } catch (const UsageError& usage) {
        std::cerr << "hearthmark-cli: " << usage.message << "\n"
                  << "Try: hearthmark-cli " << (usage.command.empty() ? "" : usage.command + " ") << "--help\n";
        co_return exitUsage;
    }
}

// The order matters: usage is checked in full before the log, the secure store or the AppState is
// touched, so a mistyped command leaves them alone. Commands that need no manifest branch off
// before startUp(); the rest run after it.
QCoro::Task<int> Cli::dispatch(const Command& command, const QStringList& rest) {
    const std::string name = command.name;
    QCommandLineParser parser;
    m_global.addTo(parser);
    const QCommandLineOption favorites("favorites");
    const QCommandLineOption type("type", {}, "TYPE");
    const QCommandLineOption memory("memory", {}, "GB");
    // Each option is known only to the command that takes it, so "install X --memory 4" fails as
    // an unknown option.
    if (name == "versions")
        parser.addOptions({favorites, type});
    if (name == "launch")
        parser.addOption(memory);
    // parse() takes the first element for the program name and skips it; without one the first
    // real argument would be lost.
    parseOrThrow(parser, QStringList{"hearthmark-cli"} + rest, name);
    m_settings.take(parser, m_global);
    // Comes before the argument checks, so "launch --help" works without a VERSION.
    if (m_settings.help) {
        std::cout << commandHelp(command);
        co_return 0;
    }
    if (m_settings.version) {
        std::cout << "hearthmark-cli " << HEARTHMARK_VERSION << "\n";
        co_return 0;
    }

    // Arguments: exactly the ones the command names.
    QStringList arguments = parser.positionalArguments();
    // The entries are also the words of the error message: with one argument given to export, the
    // entry at index 1 is the missing one, FILE.
    const QStringList wanted = [&]() -> QStringList {
        if (name == "install" || name == "launch")
            return {"VERSION"};
        if (name == "export")
            return {"VERSION", "FILE"};
        if (name == "favorite")
            return {"add|remove", "VERSION"};
        if (name == "settings")
            return {"memory"};
        return {};
    }();
    const qsizetype allowed = wanted.size() + (name == "settings" ? 1 : 0); // settings memory [GB]
    if (arguments.size() < wanted.size())
        throw UsageError{"missing " + wanted[arguments.size()].toStdString(), name};
    // The index `allowed` is that of the first surplus argument: "install A B" allows one and
    // reports B.
    if (arguments.size() > allowed)
        throw UsageError{"unexpected argument " + text(arguments[allowed]), name};
    if (name == "favorite" && arguments[0] != "add" && arguments[0] != "remove")
        throw UsageError{"favorite takes add or remove, not " + text(arguments[0]), name};
    if (name == "settings" && arguments[0] != "memory")
        throw UsageError{"unknown setting " + text(arguments[0]) + " (settings has: memory)", name};
    // Stays empty without --memory, which is how install() and the launch options tell "not given"
    // from a number.
    std::optional<int> memoryGigabytes;
    if (name == "launch" && parser.isSet(memory)) {
        memoryGigabytes = parseMemory(parser.value(memory));
        if (!memoryGigabytes)
            throw UsageError{
                "--memory takes a whole number of gigabytes from 1 to 255, not " + text(parser.value(memory)), name};
    }
    std::optional<QString> typeFilter;
    if (name == "versions" && parser.isSet(type)) {
        typeFilter = parser.value(type);
        if (!QStringList{"release", "snapshot", "old_beta", "old_alpha"}.contains(*typeFilter))
            throw UsageError{"--type takes release, snapshot, old_beta or old_alpha, not " + text(*typeFilter), name};
    }
    if (name == "settings" && arguments.size() == 2 && !parseMemory(arguments[1]))
        throw UsageError{"memory takes a whole number of gigabytes from 1 to 255, not " + text(arguments[1]), name};
    // Applied before the base URL is read below, so the option's URL is the one checked and used.
    if (!m_settings.serviceURL.isEmpty()) {
        if (auto problem = LauncherService::configure(m_settings.serviceURL))
            throw UsageError{text(*problem), name};
    }
    // The stored settings need no launcher service.
    const bool needsService = name != "settings";
    if (auto base = LauncherService::configuredBaseURL(); needsService && std::holds_alternative<QString>(base))
        throw UsageError{text(std::get<QString>(base)), name};

    // The launcher's own diagnostic lines: hidden unless asked for.
    if (!m_settings.logFile.isEmpty()) {
        // With a log file, --verbose does not choose the stream here, but it still keeps install()
        // from drawing a live line.
        if (!setLogFile(m_settings.logFile.toStdString())) {
            error("hearthmark-cli: cannot open the log file " + text(m_settings.logFile));
            co_return exitFailure;
        }
    } else {
        setLogStream(m_settings.verbose ? stderr : nullptr);
    }

    // Branches off before the secure store is asked, since the memory setting involves no token.
    if (name == "settings")
        co_return settingsMemory(arguments.size() == 2 ? std::optional(arguments[1]) : std::nullopt);

    // Without a reachable secure store, tokens last for this run only.
    auto keychain = std::make_shared<KeychainSecureStore>();
    const bool secureStore = co_await keychain->isReachable();
    std::shared_ptr<SecureStore> store;
    if (secureStore)
        store = keychain;
    else
        store = std::make_shared<NoSecureStore>();
    m_state = std::make_unique<AppState>(store, LauncherService::shared());
    if ((name == "signin" || name == "status") && !secureStore)
        status("No secure store is available: a sign-in lasts for this run only.");

    // Signing out needs no service; the status shows what start-up learnt, whether or not the service answered.
    if (name == "signout")
        co_return co_await signOut(*m_state);
    if (name == "status") {
        co_await m_state->initialize();
        // Qualified because the member Cli::status hides the function of that name inside the
        // class.
        co_return co_await cli::status(*m_state);
    }
    // Success here is the precondition of the commands below: several of them read the manifest
    // without testing for it.
    if (!co_await startUp())
        co_return exitFailure;
    if (name == "versions")
        co_return co_await versions(parser.isSet(favorites), typeFilter);
    if (name == "install" || name == "launch")
        co_return co_await install(arguments[0], name == "launch", memoryGigabytes);
    if (name == "export")
        co_return co_await exportDocument(arguments[0], arguments[1]);
    if (name == "favorite")
        co_return co_await favorite(arguments[0], arguments[1]);
    // What remains is signin: each other name has returned above.
    co_return co_await signIn(*m_state);
}

// Returns false after printing the reason, so the caller only has to set the exit status. The
// message comes first, then the URL, then the cause if an error was kept.
QCoro::Task<bool> Cli::startUp() {
    co_await m_state->initialize();
    const InitStatus& init = m_state->initializationStatus();
    if (init.kind == InitStatus::Kind::success)
        co_return true;
    error(text(QString::fromStdString(init.failure.message), 500));
    if (init.failure.url)
        error(text(QString::fromStdString(*init.failure.url), 500));
    if (init.error) {
        // A manifest failure: start-up kept the error, with the URL and the reason behind the generic text.
        error("  " + text(m_state->service().manifestURL.toString()) + ": " +
              escapeForTerminal(launchFailureText(init.error), 500));
        if (const std::string detail = failureDetail(init.error); !detail.empty())
            error("  " + escapeForTerminal(detail, 500));
    }
    co_return false;
}

std::optional<VersionManifest::VersionTypeMetadataPair> Cli::versionOrSay(const QString& name) {
    // Requires a successful startUp(); otherwise there is no manifest to dereference.
    const auto& manifest = *m_state->initializationStatus().manifest;
    auto pair = resolveVersion(manifest, name);
    if (!pair)
        error("hearthmark-cli: unknown version " + text(name) + " (hearthmark-cli versions lists them)");
    return pair;
}

QCoro::Task<int> Cli::versions(bool favoritesOnly, std::optional<QString> type) {
    const auto& manifest = *m_state->initializationStatus().manifest;
    std::string out;
    for (const auto& row : orderedVersionRows(manifest, m_state->favoriteVersions())) {
        // Both filters apply together: with --favorites and --type snapshot a row must be a
        // favourite and a snapshot.
        if (favoritesOnly && !row.favorite)
            continue;
        if (type && row.pair.metadata.type != type->toStdString())
            continue;
        // The title is escaped, so a tab or newline in it cannot add a column or a line to the
        // output.
        out += std::string(row.favorite ? "*" : " ") + "\t" + escapeForTerminal(versionRowTitle(row.pair)) + "\t" +
               formatTimestamp(row.pair.metadata.releaseTime) + "\n";
    }
    std::cout << out << std::flush;
    co_return 0;
}

int Cli::settingsMemory(std::optional<QString> value) {
    // Only the preferences are read and written: no service is asked, so none needs to be configured.
    AppState state(std::make_shared<NoSecureStore>(), LauncherService(QUrl()));
    if (!value) {
        // The bare number goes to standard output, so it is printed with --quiet too.
        std::cout << state.selectedMemoryAllocation() << "\n";
        return 0;
    }
    // Dereferenced without a test because dispatch() has already refused a value that
    // parseMemory() does not accept.
    const int gigabytes = *parseMemory(*value);
    state.setSelectedMemoryAllocation(gigabytes);
    // Reports the value read back from the state, not the one typed.
    status("Stored memory: " + std::to_string(state.selectedMemoryAllocation()) +
           " GB for every later launch (selected-memory-allocation)");
    return 0;
}

QCoro::Task<int> Cli::favorite(const QString& action, const QString& version) {
    const auto& manifest = *m_state->initializationStatus().manifest;
    // "release" and "snapshot" are stored as types that follow the latest version, any other word
    // as a custom type pinned to that id.
    const VersionType type = version == "release"    ? VersionType::release()
                             : version == "snapshot" ? VersionType::snapshot()
                                                     : VersionType::custom(version.toStdString());
    // Only an id is looked up in the manifest. The result matters for adding alone, so a favourite
    // that has since left the manifest can still be removed.
    const bool listed = type.kind() != VersionType::Kind::custom ||
                        std::any_of(manifest.versions.begin(), manifest.versions.end(),
                                    [&](const auto& entry) { return entry.id == type.id(); });
    // A copy: the list is changed here and then stored as a whole.
    std::vector<VersionType> favorites = m_state->favoriteVersions();
    const bool present = std::find(favorites.begin(), favorites.end(), type) != favorites.end();
    const std::string shown = text(version);
    if (action == "add") {
        if (!listed) {
            error("hearthmark-cli: unknown version " + shown + " (hearthmark-cli versions lists them)");
            co_return exitFailure;
        }
        // Adding twice is no error: nothing is written and the exit status is 0. Removing an
        // absent favourite behaves the same way.
        if (present) {
            status(shown + " is a favourite already");
            co_return 0;
        }
        favorites.push_back(type);
        m_state->setFavoriteVersions(favorites);
        status("Added " + shown + " to the favourites");
    } else {
        if (!present) {
            status(shown + " is not a favourite");
            co_return 0;
        }
        std::erase(favorites, type);
        m_state->setFavoriteVersions(favorites);
        status("Removed " + shown + " from the favourites");
    }
    co_return 0;
}

QCoro::Task<int> Cli::exportDocument(const QString& version, const QString& file) {
    const auto pair = versionOrSay(version);
    if (!pair)
        co_return exitFailure;
    status("Preparing the version document of " + escapeForTerminal(pair->metadata.id) + "...");
    // Failures are caught here so that the generic text can be followed by the detail, which
    // main()'s last handler does not print.
    try {
        co_await exportVersion(m_state->service().launcherServiceBaseURL, pair->metadata, file.toStdString());
    } catch (...) {
        const auto failure = std::current_exception();
        error("Failed to save JSON: " + escapeForTerminal(genericDescription(failure), 500));
        if (const std::string detail = failureDetail(failure); !detail.empty())
            error("  " + escapeForTerminal(detail, 500));
        co_return exitFailure;
    }
    status("Saved " + text(file, 500));
    co_return 0;
}

// Serves both install and launch. The two share the version lookup, the progress display and the
// launch pipeline; `startGame` decides whether a sign-in comes first and whether the game is
// awaited afterwards. The result is the game's own exit code only when the game ran and ended with
// one other than 0.
QCoro::Task<int> Cli::install(const QString& versionName, bool startGame, std::optional<int> memory) {
    const auto pair = versionOrSay(versionName);
    if (!pair)
        co_return exitFailure;
    const std::string id = escapeForTerminal(pair->metadata.id);
    AppState& state = *m_state;
    // The sign-in comes before the pipeline starts, so a launch that fails here has downloaded
    // nothing.
    if (startGame) {
        if (!co_await ensureSignedIn(state))
            co_return exitFailure;
    } else if (!state.credentials()) {
        // Installing needs no account: the pipeline only copies the credentials, and no install step uses them.
        state.setCredentials(SignInResult{});
    }

    // Live lines only on a terminal, and not between diagnostic lines.
    const bool terminal = ::isatty(STDERR_FILENO) && qEnvironmentVariable("TERM") != "dumb" && !m_settings.verbose;
    // NO_COLOR counts when it is set at all, even to an empty value. Without a live terminal there
    // is no color either.
    const bool color = terminal && !qEnvironmentVariableIsSet("NO_COLOR");
    // --quiet outranks the terminal test, so it silences the progress on a terminal too.
    m_progress = std::make_unique<Progress>(m_settings.quiet ? Progress::Mode::quiet
                                            : terminal       ? Progress::Mode::live
                                                             : Progress::Mode::plain,
                                            color);
    Progress& progress = *m_progress;
    QElapsedTimer clock;
    clock.start();

    // The launch's report becomes phases, with the counts and bytes of each step's files and what it waits for.
    const VersionType version = pair->version;
    LaunchPhases phases(progress);
    // The connections below are tied to this object because their lambdas refer to locals of this
    // coroutine. It is declared after `version` and `phases`, so it is destroyed before them and
    // the connection ends while they still exist.
    QObject context;
    // The signal is sent for whichever version changed; reports on another one are ignored.
    QObject::connect(&state, &AppState::versionLaunchStatusChanged, &context, [&](const VersionType& changed) {
        if (changed == version)
            phases.show(state.launchStatus(version));
    });
    // Cancelling does not end the command by itself: launch() still has to return, and
    // m_interrupted then selects the exit status.
    m_onInterrupt = [&] {
        progress.say("Interrupted: stopping the downloads. The next run resumes where this one stopped.");
        state.cancelLaunch();
    };
    LaunchOptions options;
    options.startGame = startGame;
    options.memoryGigabytes = memory;
    status(std::string(startGame ? "Launching " : "Installing ") + id);
    co_await state.launch(*pair, options);
    // The launch is over, so there is nothing left to cancel. Until the game's own handler is set
    // below, Ctrl-C ends the process at once.
    m_onInterrupt = {};

    const LaunchStatus launch = state.launchStatus(version);
    // Tested before the failure, so an interrupted launch exits with 130 even if the pipeline
    // reports the cancellation as an error.
    if (m_interrupted) {
        progress.end();
        error("Interrupted. The next run resumes where this one stopped.");
        co_return exitInterrupted;
    }
    if (launch.kind == LaunchStatus::Kind::failed) {
        progress.end();
        m_progress.reset();
        error(escapeForTerminal(launch.text.toStdString(), 500));
        if (const std::string detail = failureDetail(launch.error); !detail.empty())
            error("  " + escapeForTerminal(detail, 500));
        co_return exitFailure;
    }
    progress.end();
    if (!startGame) {
        char elapsed[32];
        std::snprintf(elapsed, sizeof elapsed, "%.1f s", double(clock.elapsed()) / 1000);
        // The totals hold the phases already ended, so they are read after end() has closed the
        // last one.
        const FileCounts& files = progress.totals();
        // `items` includes the files found intact: 4,000 items with 3,950 present are reported as
        // 4,000 verified and 50 fetched.
        const std::uint64_t fetched = files.items - files.presentItems;
        status("Installed " + id + " in " + elapsed + ": " + groupedNumber(files.items) + " files verified, " +
               (fetched ? groupedNumber(fetched) + " fetched (" + byteSize(files.fetchedBytes) + ")"
                        : std::string("nothing fetched")));
        co_return 0;
    }

    // The game runs: wait for its end and take its exit status.
    if (launch.kind != LaunchStatus::Kind::running || !launch.process) {
        // There is no running process to wait for, so no exit status can be taken from it.
        status("The game has ended");
        co_return 0;
    }
    QProcess* game = launch.process;
    // Turns the finished signal into a future that can be awaited. The promise cannot be copied,
    // so it is shared between this frame and the lambda.
    auto ended = std::make_shared<QPromise<std::pair<int, QProcess::ExitStatus>>>();
    ended->start();
    QFuture<std::pair<int, QProcess::ExitStatus>> endedFuture = ended->future();
    // Nothing is awaited between reading the launch status and this connection, so the event loop
    // gets no chance to deliver the signal unheard.
    QObject::connect(game, &QProcess::finished, &context, [ended](int code, QProcess::ExitStatus exitStatus) {
        ended->addResult(std::pair(code, exitStatus));
        ended->finish();
    });
    status("The game is running (Ctrl-C stops it)");
    bool stopped = false;
    m_onInterrupt = [&] {
        // Remembers that the end was asked for, which the exit status of the process alone does
        // not tell.
        stopped = true;
        status("Stopping the game...");
        state.stopGame();
    };
    const auto [code, exitStatus] = co_await endedFuture;
    m_onInterrupt = {};
    // Tested before the exit status, because a game ended by a signal also counts as a crash.
    if (stopped) {
        error("The game was stopped");
        co_return exitInterrupted;
    }
    if (exitStatus == QProcess::CrashExit) {
        error("The game crashed");
        co_return exitFailure;
    }
    if (code != 0) {
        error("The game ended with exit code " + std::to_string(code));
        // A process passes on only the low eight bits of its status, so 256 would arrive as 0 and
        // look like success. Clamping keeps it a failure: 300 becomes 255 and -1 becomes 1.
        co_return std::clamp(code, 1, 255);
    }
    status("The game has ended");
    co_return 0;
}

} // namespace

// Sets things up in a fixed order: the URL hand-off, which may end the process, then the
// application, the Ctrl-C route, and last the command as a task of the event loop.
int main(int argc, char** argv) {
    // A browser handing a sign-in callback URL to the waiting hearthmark-cli signin.
    if (auto exitCode = UrlHandoff::handOffFromArguments(argc, argv))
        return *exitCode;
    QCoreApplication app(argc, argv);
    // The two names decide where Qt keeps the preferences, so they are set before an AppState is
    // created.
    QCoreApplication::setOrganizationName("Hearthmark");
    QCoreApplication::setApplicationName("Hearthmark");
    QCoreApplication::setApplicationVersion(HEARTHMARK_VERSION);

    Cli cli(app.arguments());
    // O_NONBLOCK keeps the signal handler from hanging on a full pipe and lets the reading loop
    // end once the pipe is empty. O_CLOEXEC keeps the pipe out of the game's process. If no pipe
    // can be made, SIGINT keeps its default effect and ends the program.
    if (::pipe2(interruptPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        auto* notifier = new QSocketNotifier(interruptPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &app, [&cli] {
            char bytes[16];
            // Empties the pipe, or the notifier would fire again. Several presses that arrive
            // before this runs count as one.
            while (::read(interruptPipe[0], bytes, sizeof bytes) > 0) {
            }
            cli.interrupt();
        });
        struct sigaction action = {};
        // Installed last, when the pipe and its reader already exist.
        action.sa_handler = onInterrupt;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, nullptr);
    }

    int exitCode = exitFailure;
    // No one awaits this task, so it has to catch everything: an exception that escaped would skip
    // the exit() below and leave the event loop running. The lambda stays in a variable because
    // the coroutine keeps using its captures after suspending.
    auto task = [&]() -> QCoro::Task<void> {
        try {
            exitCode = co_await cli.run();
        } catch (const std::exception& e) {
            std::cerr << "hearthmark-cli: " << escapeForTerminal(e.what(), 500) << "\n";
            exitCode = exitFailure;
        } catch (...) {
            std::cerr << "hearthmark-cli: unexpected failure\n";
            exitCode = exitFailure;
        }
        QCoreApplication::exit(exitCode);
    };
    // Started from within the event loop, because exit() has no effect before exec() runs. A
    // command that finishes without waiting, such as --version, would otherwise leave the program
    // hanging.
    QTimer::singleShot(0, [&] { task(); });
    app.exec();
    return exitCode;
}
