// SPDX-License-Identifier: MIT
// The table of hearthmark-cli's commands, and the run of a command line over it: parse, check, set up, dispatch.
#include "Cli.h"
#include "CliAccount.h"
#include "CliText.h"

#include "account/LauncherService.h"
#include "core/ExportVersion.h"
#include "core/GameJava.h"
#include "core/OfflineStore.h"
#include "core/Preferences.h"
#include "core/Revalidation.h"
#include "core/StartupFailure.h"
#include "core/VersionRows.h"
#include "core/VersionSelector.h"
#include "foundation/Async.h"
#include "foundation/CError.h"
#include "foundation/FileDigests.h"
#include "foundation/Json.h"
#include "foundation/Log.h"
#include "foundation/Platform.h"
#include "installation/IndexedRuntime.h"
#include "platform/SecureStore.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <iostream>
#include <map>

namespace hm::cli {

namespace {

std::string text(const QString& value, size_t limit = 200) {
    return escapeForTerminal(value.toStdString(), limit);
}

// "a, b or c"
std::string alternatives(const std::vector<std::string>& words) {
    std::string out;
    for (size_t i = 0; i < words.size(); ++i)
        out += (i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + words[i];
    return out;
}

// The check of a value that must be one of `words`: "LABEL takes a or b, not VALUE".
ValueCheck oneOf(std::string label, std::vector<std::string> words) {
    return [label = std::move(label), words = std::move(words)](const QString& value) -> std::string {
        if (std::find(words.begin(), words.end(), value.toStdString()) != words.end())
            return {};
        return label + " takes " + alternatives(words) + ", not " + text(value);
    };
}

ValueCheck memoryAmount(std::string label) {
    return [label = std::move(label)](const QString& value) -> std::string {
        if (parseMemory(value))
            return {};
        return label + " takes a whole number of gigabytes from 1 to 16, not " + text(value);
    };
}

const std::vector<std::string> versionWords = {"release", "snapshot"};
const std::vector<std::string> versionTypes = {"release", "snapshot", "old_beta", "old_alpha"};

ArgumentSpec versionArgument() {
    return {.name = "VERSION",
            .help = "a version id, \"release\" for the latest release or \"snapshot\" for the latest snapshot",
            .words = versionWords};
}

// No secure store: nothing is read and nothing can be kept, so a token stays in memory for the run, and one that
// an older launcher left in the plain preferences stays there (moving it into memory would lose it).
class NoSecureStore : public SecureStore {
public:
    QCoro::Task<std::optional<QString>> read(QString) override { co_return std::nullopt; }
    QCoro::Task<bool> write(QString, QString) override { co_return false; }
};

void parseOrThrow(QCommandLineParser& parser, const QStringList& arguments, const std::string& command) {
    if (!parser.parse(arguments)) {
        std::string message = parser.errorText().toStdString();
        // Qt says "Unknown option 'bogus'."; name the option as it was typed.
        static const QRegularExpression unknown("^Unknown options?:? '?([^']*)'?\\.$");
        if (const auto match = unknown.match(parser.errorText()); match.hasMatch()) {
            QStringList names = match.captured(1).split(", ");
            for (auto& name : names)
                name.prepend(name.size() == 1 ? "-" : "--");
            message = (names.size() == 1 ? "unknown option " : "unknown options ") + names.join(", ").toStdString();
        }
        throw UsageError{escapeForTerminal(message), command};
    }
}

QCommandLineOption parserOption(const OptionSpec& spec) {
    return QCommandLineOption(spec.names, {}, spec.valueName);
}

void addOptions(QCommandLineParser& parser, const std::vector<OptionSpec>& options) {
    for (const auto& option : options)
        parser.addOption(parserOption(option));
}

// The options' and arguments' own checks, in the order they are written.
void checkValues(const CommandSpec& command, const QCommandLineParser& parser, const QStringList& arguments) {
    const qsizetype required = std::count_if(command.arguments.begin(), command.arguments.end(),
                                             [](const ArgumentSpec& argument) { return !argument.optional; });
    const qsizetype allowed = qsizetype(command.arguments.size());
    if (arguments.size() < required)
        throw UsageError{"missing " + command.arguments[arguments.size()].name, command.name};
    if (arguments.size() > allowed)
        throw UsageError{"unexpected argument " + text(arguments[allowed]), command.name};
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const auto& check = command.arguments[i].check;
        if (const std::string problem = check ? check(arguments[i]) : std::string(); !problem.empty())
            throw UsageError{problem, command.name};
    }
    for (const auto& option : command.options) {
        if (!option.check || !parser.isSet(option.names.last()))
            continue;
        if (const std::string problem = option.check(parser.value(option.names.last())); !problem.empty())
            throw UsageError{problem, command.name};
    }
}

size_t editDistance(const std::string& a, const std::string& b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// The generators' own options: for the package, not for the player, so --help leaves them out.
const OptionSpec printManPage{
    .names = {"print-man-page"}, .help = "write the man page hearthmark-cli(1) in roff", .hidden = true};
const OptionSpec printCompletion{.names = {"print-completion"},
                                 .valueName = "SHELL",
                                 .help = "write the completion script for SHELL",
                                 .words = {"bash", "zsh", "fish"},
                                 .check = oneOf("--print-completion", {"bash", "zsh", "fish"}),
                                 .hidden = true};

// The version a launch of `name` will run, as far as this machine can tell before the service answers: an id
// as it is; "release" and "snapshot" as the manifest kept here from the last start names them (none kept: the
// name, which names no kept version).
std::string versionIdAhead(const QString& name, const QUrl& service) {
    const std::string text = name.toStdString();
    if (VersionType::fromName(text).kind() == VersionType::Kind::custom)
        return text;
    const auto store = OfflineStore::atDefaultLocation(service);
    const auto kept = store ? store->manifest() : std::nullopt;
    if (!kept)
        return text;
    try {
        if (const auto row = findVersionRow(VersionManifest::decode(*kept), text))
            return row->metadata.id;
    } catch (const std::exception&) {
        // A kept manifest that does not read names nothing.
    }
    return text;
}

} // namespace

std::optional<int> parseMemory(const QString& value) {
    // The whole text: a pattern anchored with ^ and $ would also take a trailing line break.
    static const QRegularExpression digits(QRegularExpression::anchoredPattern("[0-9]{1,3}"));
    if (!digits.match(value).hasMatch())
        return std::nullopt;
    const int gigabytes = value.toInt();
    if (gigabytes < AppState::minimumMemoryAllocation || gigabytes > AppState::maximumMemoryAllocation)
        return std::nullopt;
    return gigabytes;
}

std::string CommandSpec::synopsis() const {
    std::string out = name;
    for (const auto& argument : arguments)
        out += argument.optional ? " [" + argument.name + "]" : " " + argument.name;
    for (const auto& option : options) {
        out += " [--" + option.names.last().toStdString();
        if (!option.valueName.isEmpty())
            out += " " + option.valueName.toStdString();
        out += "]";
    }
    return out;
}

const std::vector<OptionSpec>& globalOptionTable() {
    static const std::vector<OptionSpec> options = {
        {.names = {"h", "help"}, .help = "this help; COMMAND --help for a command's"},
        {.names = {"version"}, .help = "the launcher's version"},
        {.names = {"service-url"},
         .valueName = "URL",
         .help = "the launcher service (default: HEARTHMARK_SERVICE_URL, else the built-in one)"},
        {.names = {"q", "quiet"}, .help = "no status or progress, only data and errors"},
        {.names = {"v", "verbose"}, .help = "the launcher's diagnostic lines too (on standard error)"},
        {.names = {"log-file"}, .valueName = "FILE", .help = "append the diagnostic lines to FILE", .file = true},
    };
    return options;
}

const std::vector<CommandSpec>& commandTable() {
    static const std::vector<CommandSpec> commands = {
        {.name = "versions",
         .summary = "list the versions, favourites first",
         .description = "Lists the versions in the app's order, one a line: \"*\" for a favourite, the title and the "
                        "release time,\nseparated by tabs.",
         .options = {{.names = {"favorites"}, .help = "only the favourites"},
                     {.names = {"type"},
                      .valueName = "TYPE",
                      .help = "only versions of this type: " + alternatives(versionTypes),
                      .words = versionTypes,
                      .check = oneOf("--type", versionTypes)}},
         .run = &Cli::runVersions},
        {.name = "install",
         .summary = "install a version without starting the game",
         .description = "Installs everything a launch needs (version document, client jar, Java runtime, assets, "
                        "libraries,\nnatives) without starting the game. Files already present and intact are kept.",
         .arguments = {versionArgument()},
         .run = &Cli::runInstall},
        {.name = "launch",
         .summary = "install a version and run the game",
         .description = "Installs the version and runs the game; the game's own output passes through on standard "
                        "output.\nCtrl-C stops the game. Exits with the game's exit status when it ends with one other "
                        "than 0.",
         .arguments = {versionArgument()},
         .options = {{.names = {"memory"},
                      .valueName = "GB",
                      .help = "the game's maximum heap for this launch only (a whole number from 1 to 16);\n"
                              "the stored setting is not changed (see: settings memory)",
                      .check = memoryAmount("--memory")}},
         .run = &Cli::runLaunch},
        {.name = "export",
         .summary = "write the version document a launch uses to FILE",
         .description = "Writes the version document as a launch would use it (with the ARM patch applied), in its "
                        "JSON\nwriting form, to FILE; an existing file is replaced once the new one is complete.",
         .arguments = {versionArgument(), {.name = "FILE", .help = "the file to write", .file = true}},
         .run = &Cli::runExport},
        {.name = "favorite",
         .summary = "add or remove a favourite",
         .description = "Adds the version to the favourites, or removes it. \"release\" and \"snapshot\" follow the "
                        "latest one;\nan id pins that version.",
         .arguments = {{.name = "add|remove",
                        .help = "add the version, or remove it",
                        .words = {"add", "remove"},
                        .check = oneOf("favorite", {"add", "remove"})},
                       versionArgument()},
         .run = &Cli::runFavorite},
        {.name = "settings",
         .summary = "show or store a setting: the game's memory, its Java, the launcher service's address",
         .description =
             "memory: without GB shows the stored maximum heap; with GB (a whole number from 1 to 16) stores it\n"
             "for every later launch, the app's too.\n"
             "java: without PATH shows the Java the game runs on; with PATH uses that Java executable instead of\n"
             "any downloaded runtime (its version must be the one the game version needs, or later); auto\n"
             "goes back to the downloaded runtime.\n"
             "service: without URL shows the stored address of the launcher service; with URL (https, or http on\n"
             "this computer) stores it for the app and every later command, and signs out when it replaces another\n"
             "address; --clear forgets it. --service-url and HEARTHMARK_SERVICE_URL still decide for the run they\n"
             "are given to.",
         .arguments = {{.name = "memory|java|service",
                        .help = "the setting: the game's maximum heap, the Java it runs on, or the launcher "
                                "service's address",
                        .words = {"memory", "java", "service"},
                        .check = [](const QString& value) -> std::string {
                            if (value == "memory" || value == "java" || value == "service")
                                return {};
                            return "unknown setting " + text(value) + " (settings has: memory, java, service)";
                        }},
                       {.name = "GB|PATH|URL",
                        .help = "memory: the amount to store, in gigabytes; java: a Java executable, or auto;\n"
                                "service: the address to store",
                        .optional = true,
                        .file = true}},
         .options = {{.names = {"clear"}, .help = "settings service: forget the stored address"}},
         .needs = Needs::preferences,
         .run = &Cli::runSettings},
        {.name = "signin",
         .summary = "sign in with a Microsoft account",
         .description = "Signs in through the launcher service.",
         .saysWithoutSecureStore = true,
         .run = &Cli::runSignIn},
        {.name = "signout",
         .summary = "sign out and forget the stored token",
         .description = "Clears the credentials and the stored token.",
         .needs = Needs::account,
         .run = &Cli::runSignOut},
        {.name = "status",
         .summary = "show the player, the stored token, the directories and the service",
         .description = "Shows who is signed in, whether a refresh token is stored, the launcher's directories and "
                        "the service URL.",
         .needs = Needs::account,
         .saysWithoutSecureStore = true,
         .run = &Cli::runStatus},
    };
    return commands;
}

const CommandSpec* findCommand(const QString& name) {
    for (const auto& command : commandTable())
        if (name.toStdString() == command.name)
            return &command;
    return nullptr;
}

void Cli::Settings::take(const QCommandLineParser& parser) {
    quiet = quiet || parser.isSet("quiet");
    verbose = verbose || parser.isSet("verbose");
    help = help || parser.isSet("help");
    version = version || parser.isSet("version");
    if (parser.isSet("service-url"))
        serviceURL = parser.value("service-url");
    if (parser.isSet("log-file"))
        logFile = parser.value("log-file");
}

void Cli::status(const std::string& line) const {
    if (!m_settings.quiet)
        writeLine(line);
}

void Cli::error(const std::string& line) const {
    writeLine(line);
}

void Cli::failure(const FailureText& failure, const std::string& lead) const {
    logLine(failure.detail);
    error(lead + escapeForTerminal(failure.headline, 500));
    if (!failure.cause.empty())
        error("  " + escapeForTerminal(failure.cause, 500));
}

void Cli::interrupt() {
    if (m_interrupted || !m_onInterrupt) {
        writeLine("");
        writeLine("Interrupted");
        std::_Exit(exitInterrupted);
    }
    m_interrupted = true;
    m_onInterrupt();
}

QCoro::Task<int> Cli::run() {
    try {
        QCommandLineParser top;
        addOptions(top, globalOptionTable());
        addOptions(top, {printManPage, printCompletion});
        top.addPositionalArgument("command", {});
        top.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
        parseOrThrow(top, m_arguments, {});
        m_settings.take(top);
        const QStringList positional = top.positionalArguments();
        if (top.isSet("print-man-page")) {
            std::cout << manPage(HEARTHMARK_VERSION);
            co_return 0;
        }
        if (top.isSet("print-completion")) {
            const QString shell = top.value("print-completion");
            if (const std::string problem = printCompletion.check(shell); !problem.empty())
                throw UsageError{problem, {}};
            std::cout << completionScript(shell.toStdString());
            co_return 0;
        }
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
        const CommandSpec* command = findCommand(name);
        if (!command) {
            std::string message = "unknown command " + text(name);
            for (const auto& candidate : commandTable())
                if (editDistance(name.toStdString(), candidate.name) <= 2)
                    message += " (did you mean " + candidate.name + "?)";
            throw UsageError{message, {}};
        }
        co_return co_await dispatch(*command, rest);
    } catch (const UsageError& usage) {
        writeLine("hearthmark-cli: " + usage.message);
        writeLine("Try: hearthmark-cli " + (usage.command.empty() ? "" : usage.command + " ") + "--help");
        co_return exitUsage;
    }
}

QCoro::Task<int> Cli::dispatch(const CommandSpec& command, const QStringList& rest) {
    const std::string& name = command.name;
    QCommandLineParser parser;
    addOptions(parser, globalOptionTable());
    addOptions(parser, command.options);
    parseOrThrow(parser, QStringList{"hearthmark-cli"} + rest, name);
    m_settings.take(parser);
    if (m_settings.help) {
        std::cout << commandHelp(command);
        co_return 0;
    }
    if (m_settings.version) {
        std::cout << "hearthmark-cli " << HEARTHMARK_VERSION << "\n";
        co_return 0;
    }

    // Arguments: exactly the ones the command names, each as its check takes it.
    const QStringList arguments = parser.positionalArguments();
    checkValues(command, parser, arguments);
    if (!m_settings.serviceURL.isEmpty()) {
        if (auto problem = LauncherService::configure(m_settings.serviceURL))
            throw UsageError{text(*problem), name};
    }
    // The stored settings need no launcher service; the account commands run without one (status says so), but
    // not with an address the command line, the environment or the build names and that cannot be used.
    ServiceChoice service = AppState::chooseService();
    if (!service.problem.isEmpty() && command.needs != Needs::preferences &&
        (command.needs == Needs::manifest || service.source != ServiceSource::stored))
        throw UsageError{text(service.problem, 500), name};
    if (service.source == ServiceSource::none && command.needs == Needs::manifest)
        throw UsageError{text(QString::fromUtf8(noServiceConfiguredText), 500), name};

    // The launcher's own diagnostic lines: hidden unless asked for.
    if (!m_settings.logFile.isEmpty()) {
        if (!setLogFile(m_settings.logFile.toStdString())) {
            error("hearthmark-cli: cannot open the log file " + text(m_settings.logFile));
            co_return exitFailure;
        }
    } else {
        setLogStream(m_settings.verbose ? stderr : nullptr);
    }

    const Invocation invocation{parser, arguments};
    if (command.needs == Needs::preferences)
        co_return co_await (this->*command.run)(invocation);

    // An install or a launch hashes the files the last launch of the version here verified while start-up
    // still waits for the service; the launch then takes those digests where the files are unchanged.
    // Its requests go at once too: start-up's, and those that revalidate what that launch kept. "release" and
    // "snapshot" are the versions the manifest kept from the last start names.
    std::optional<FileDigests::Ahead> hashingAhead;
    std::unique_ptr<RequestsAhead> askingAhead;
    if (command.run == &Cli::runInstall || command.run == &Cli::runLaunch) {
        const std::string id = versionIdAhead(invocation.arguments[0], service.service.launcherServiceBaseURL);
        hashingAhead.emplace(
            id, [id, service = service.service.launcherServiceBaseURL](const FileDigests::Ahead::Tell& tell) {
                keptFilesToVerify({}, service, id, tell);
            });
        if (service.service.isConfigured())
            askingAhead = revalidateAhead(
                {std::nullopt, service.service.launcherServiceBaseURL, service.service, id, currentPlatform(),
                 !Preferences::shared().value(AppState::javaKey).toString().isEmpty(), javaRuntimeIndexURL()});
    }

    // Without a reachable secure store, tokens last for this run only.
    auto keychain = std::make_shared<KeychainSecureStore>();
    const bool secureStore = co_await keychain->isReachable();
    std::shared_ptr<SecureStore> store;
    if (secureStore)
        store = keychain;
    else
        store = std::make_shared<NoSecureStore>();
    m_state = std::make_unique<AppState>(store, std::move(service));
    if (command.saysWithoutSecureStore && !secureStore)
        status("No secure store is available: a sign-in lasts for this run only.");

    // Signing out needs no service; the status shows what start-up learnt, whether or not the service answered.
    if (command.needs == Needs::manifest && !co_await startUp())
        co_return exitFailure;
    co_return co_await (this->*command.run)(invocation);
}

QCoro::Task<int> Cli::runVersions(const Invocation& invocation) {
    std::optional<QString> type;
    if (invocation.parser.isSet("type"))
        type = invocation.parser.value("type");
    co_return co_await versions(invocation.parser.isSet("favorites"), type);
}

QCoro::Task<int> Cli::runInstall(const Invocation& invocation) {
    co_return co_await install(invocation.arguments[0], false, std::nullopt);
}

QCoro::Task<int> Cli::runLaunch(const Invocation& invocation) {
    std::optional<int> memoryGigabytes;
    if (invocation.parser.isSet("memory"))
        memoryGigabytes = parseMemory(invocation.parser.value("memory"));
    co_return co_await install(invocation.arguments[0], true, memoryGigabytes);
}

QCoro::Task<int> Cli::runExport(const Invocation& invocation) {
    co_return co_await exportDocument(invocation.arguments[0], invocation.arguments[1]);
}

QCoro::Task<int> Cli::runFavorite(const Invocation& invocation) {
    co_return co_await favorite(invocation.arguments[0], invocation.arguments[1]);
}

QCoro::Task<int> Cli::runSettings(const Invocation& invocation) {
    const QStringList& arguments = invocation.arguments;
    const std::optional<QString> value = arguments.size() == 2 ? std::optional(arguments[1]) : std::nullopt;
    const bool clear = invocation.parser.isSet("clear");
    if (arguments[0] == "service")
        co_return co_await settingsService(value, clear);
    if (clear)
        throw UsageError{"--clear is for settings service", "settings"};
    if (arguments[0] == "java")
        co_return co_await settingsJava(value);
    if (value)
        if (const std::string problem = memoryAmount("memory")(*value); !problem.empty())
            throw UsageError{problem, "settings"};
    co_return settingsMemory(value);
}

QCoro::Task<int> Cli::runSignIn(const Invocation&) {
    co_return co_await signIn(*m_state, m_settings.quiet);
}

QCoro::Task<int> Cli::runSignOut(const Invocation&) {
    co_return co_await signOut(*m_state, m_settings.quiet);
}

QCoro::Task<int> Cli::runStatus(const Invocation&) {
    co_await m_state->initialize();
    co_return co_await cli::status(*m_state);
}

QCoro::Task<bool> Cli::startUp() {
    // A service that asks start-up to wait is said, as the window shows it.
    const QMetaObject::Connection noting =
        QObject::connect(m_state.get(), &AppState::startupNoteChanged, m_state.get(), [this] {
            if (const QString note = m_state->startupNote(); !note.isEmpty())
                status(escapeForTerminal(note.toStdString(), 500));
        });
    co_await m_state->initialize();
    QObject::disconnect(noting);
    const InitStatus& init = m_state->initializationStatus();
    if (init.kind == InitStatus::Kind::Success) {
        if (init.offline) {
            error(offlineText);
            error("  " + escapeForTerminal(describeFailure(init.error).headline, 500));
        }
        co_return true;
    }
    // A failed version list leads with what happened; a service's answer is its message and link.
    if (init.error) {
        failure(describeFailure(init.error));
        co_return false;
    }
    error(text(QString::fromStdString(init.failure.message), 500));
    if (init.failure.url)
        error(text(QString::fromStdString(*init.failure.url), 500));
    co_return false;
}

std::optional<VersionManifest::VersionTypeMetadataPair> Cli::versionOrSay(const QString& name) {
    const auto& manifest = *m_state->initializationStatus().manifest;
    auto pair = findVersionRow(manifest, name.toStdString());
    if (!pair)
        error("hearthmark-cli: unknown version " + text(name) + " (hearthmark-cli versions lists them)");
    return pair;
}

QCoro::Task<int> Cli::versions(bool favoritesOnly, std::optional<QString> type) {
    const auto& manifest = *m_state->initializationStatus().manifest;
    // The versions installed here, as the window marks them: a fourth field where there is a mark.
    std::map<std::string, std::size_t> missing;
    if (const auto& directory = m_state->launcherDirectory()) {
        auto looking = onPool([directory = *directory, service = m_state->service().launcherServiceBaseURL] {
            return missingFilesOfKeptVersions(directory, service);
        });
        missing = co_await looking;
    }
    std::string out;
    for (const auto& row : orderedVersionRows(manifest, m_state->favoriteVersions())) {
        if (favoritesOnly && !row.favorite)
            continue;
        if (type && row.pair.metadata.type != type->toStdString())
            continue;
        out += std::string(row.favorite ? "*" : " ") + "\t" + escapeForTerminal(versionRowTitle(row.pair)) + "\t" +
               formatTimestamp(row.pair.metadata.releaseTime);
        if (const auto found = missing.find(row.pair.metadata.id); found != missing.end())
            out += "\t" + installMark(found->second);
        out += "\n";
    }
    std::cout << out << std::flush;
    co_return 0;
}

QCoro::Task<int> Cli::settingsService(std::optional<QString> value, bool clear) {
    if (value && clear)
        throw UsageError{"settings service takes a URL or --clear, not both", "settings"};
    const QString stored = Preferences::shared().value(AppState::serviceKey).toString();
    if (!value && !clear) {
        std::cout << (stored.isEmpty() ? std::string("none") : text(stored, 500)) << "\n";
        if (const ServiceSource source = LauncherService::configuredSource(stored);
            source == ServiceSource::option || source == ServiceSource::environment)
            status(std::string("This run uses ") +
                   (source == ServiceSource::option ? "--service-url" : "HEARTHMARK_SERVICE_URL") + " instead.");
        co_return 0;
    }
    std::optional<QUrl> url;
    if (value) {
        const auto parsed = parseServiceAddress(*value);
        if (const auto* problem = std::get_if<QString>(&parsed))
            throw UsageError{text(*problem, 500), "settings"};
        url = std::get<QUrl>(parsed);
    }
    // A sign-in belongs to the service that gave it: another address signs out, so that no refresh token goes
    // to a service that did not issue it.
    if (!stored.isEmpty() && (!url || QUrl(stored.trimmed(), QUrl::StrictMode) != *url)) {
        auto keychain = std::make_shared<KeychainSecureStore>();
        if (co_await keychain->isReachable()) {
            AppState state(keychain, LauncherService());
            QFuture<void> restoring = state.tokenRestored();
            co_await restoring;
            if (!state.azureRefreshToken().isEmpty()) {
                co_await signOut(state, true);
                status("Signed out: the sign-in belonged to the address " + text(stored, 500));
            }
        }
    }
    if (url) {
        Preferences::shared().setValue(AppState::serviceKey, url->toString());
        status("Stored the launcher service address " + text(url->toString(), 500) + " (launcherServiceBaseURL)");
    } else {
        Preferences::shared().remove(AppState::serviceKey);
        status("Forgot the launcher service address");
    }
    co_return 0;
}

int Cli::settingsMemory(std::optional<QString> value) {
    // Only the preferences are read and written: no service is asked, so none needs to be configured.
    AppState state(std::make_shared<NoSecureStore>(), LauncherService());
    if (!value) {
        std::cout << state.selectedMemoryAllocation() << "\n";
        return 0;
    }
    const int gigabytes = *parseMemory(*value);
    state.setSelectedMemoryAllocation(gigabytes);
    status("Stored memory: " + std::to_string(state.selectedMemoryAllocation()) +
           " GB for every later launch (selected-memory-allocation)");
    return 0;
}

QCoro::Task<int> Cli::settingsJava(std::optional<QString> value) {
    AppState state(std::make_shared<NoSecureStore>(), LauncherService(QUrl()));
    if (!value) {
        std::cout << (state.javaPath().isEmpty() ? QStringLiteral("auto") : state.javaPath()).toStdString() << "\n";
        if (state.javaPath().isEmpty())
            status("The game runs on " + AppState::automaticJava().toStdString() + " (platform " +
                   AppState::platformName().toStdString() + ")");
        co_return 0;
    }
    if (*value == "auto") {
        state.setJavaPath(QString());
        status("Stored Java: auto, the downloaded runtime, for every later launch (java-path)");
        co_return 0;
    }
    // A bare name is looked up on PATH; what is stored is the executable's absolute path.
    QString path = *value;
    if (!path.contains('/'))
        path = QStandardPaths::findExecutable(path);
    const QFileInfo file(path);
    if (path.isEmpty() || !file.isFile() || !file.isExecutable())
        throw UsageError{"java takes a Java executable or auto, not " + text(*value) + " (no executable file there)",
                         "settings"};
    const std::filesystem::path absolute = file.absoluteFilePath().toStdString();
    const std::optional<int> major = co_await readJavaMajorVersion(absolute);
    if (!major)
        throw UsageError{"java takes a Java executable or auto, not " + text(*value) + " (it does not say its version)",
                         "settings"};
    state.setJavaPath(QString::fromStdString(absolute.string()));
    status("Stored Java: " + absolute.string() + " (Java " + std::to_string(*major) +
           ") for every later launch (java-path); a version that needs a later Java refuses it");
    co_return 0;
}

QCoro::Task<int> Cli::favorite(const QString& action, const QString& version) {
    const auto& manifest = *m_state->initializationStatus().manifest;
    const VersionType type = VersionType::fromName(version.toStdString());
    const bool listed = type.kind() != VersionType::Kind::custom ||
                        std::any_of(manifest.versions.begin(), manifest.versions.end(),
                                    [&](const auto& entry) { return entry.id == type.id(); });
    const std::vector<VersionType>& favorites = m_state->favoriteVersions();
    const bool present = std::find(favorites.begin(), favorites.end(), type) != favorites.end();
    const std::string shown = text(version);
    if (action == "add") {
        if (!listed) {
            error("hearthmark-cli: unknown version " + shown + " (hearthmark-cli versions lists them)");
            co_return exitFailure;
        }
        if (present) {
            status(shown + " is a favourite already");
            co_return 0;
        }
        m_state->updateFavoriteVersions([&](std::vector<VersionType>& stored) {
            if (std::find(stored.begin(), stored.end(), type) == stored.end())
                stored.push_back(type);
        });
        status("Added " + shown + " to the favourites");
    } else {
        if (!present) {
            status(shown + " is not a favourite");
            co_return 0;
        }
        m_state->updateFavoriteVersions([&](std::vector<VersionType>& stored) { std::erase(stored, type); });
        status("Removed " + shown + " from the favourites");
    }
    co_return 0;
}

QCoro::Task<int> Cli::exportDocument(const QString& version, const QString& file) {
    const auto pair = versionOrSay(version);
    if (!pair)
        co_return exitFailure;
    status("Preparing the version document of " + escapeForTerminal(pair->metadata.id) + "...");
    try {
        co_await exportVersion(m_state->service().launcherServiceBaseURL, pair->metadata, file.toStdString(),
                               DocumentStore(m_state->launcherDirectory()));
    } catch (...) {
        failure(describeFailure(std::current_exception()), "Failed to save JSON: ");
        co_return exitFailure;
    }
    status("Saved " + text(file, 500));
    co_return 0;
}

} // namespace hm::cli
