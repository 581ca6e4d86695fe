// hearthmark-cli: the launcher on the command line. Starts up against the launcher service, lists the versions
// and launches one, printing every status and progress step.
//   hearthmark-cli [--service-url URL] versions
//   hearthmark-cli [--service-url URL] launch VERSION [--memory GB]
//   hearthmark-cli [--service-url URL] signin | signout | status
//   hearthmark-cli hearthmark://...      (hands a sign-in callback to the waiting hearthmark-cli signin)
#include "CliAccount.h"
#include "account/LauncherService.h"
#include "core/AppState.h"
#include "core/VersionRows.h"
#include "foundation/Transfer.h"
#include "platform/SecureStore.h"
#include "platform/UrlHandoff.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <iostream>

using namespace hm;

namespace {

const char* usage = R"(usage: hearthmark-cli [--service-url URL] versions
       hearthmark-cli [--service-url URL] launch VERSION [--memory GB]
       hearthmark-cli [--service-url URL] signin | signout | status

  --service-url URL  the launcher service (default: HEARTHMARK_SERVICE_URL, else the built-in one)
  --memory GB        the game's maximum heap in gigabytes (stored like the settings' value)
VERSION is a version id, "release" for the latest release or "snapshot" for the latest snapshot.
signin opens the service's sign-in page in the web browser and waits for it; launch signs in silently with the
stored sign-in.
)";

QCoro::Task<int> run(QStringList arguments) {
    QString command, version;
    int memory = -1;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        auto value = [&]() { return i + 1 < arguments.size() ? arguments[++i] : QString(); };
        if (argument == "--service-url") {
            if (auto problem = LauncherService::configure(value())) {
                std::cerr << problem->toStdString() << "\n";
                co_return 2;
            }
        } else if (argument == "--memory") {
            memory = value().toInt();
        } else if (command.isEmpty()) {
            command = argument;
        } else if (version.isEmpty()) {
            version = argument;
        } else {
            command.clear();
            break;
        }
    }
    const bool accountCommand = command == "signin" || command == "signout" || command == "status";
    if (command != "versions" && !(command == "launch" && !version.isEmpty()) &&
        !(accountCommand && version.isEmpty())) {
        std::cerr << usage;
        co_return 2;
    }
    if (auto base = LauncherService::configuredBaseURL(); std::holds_alternative<QString>(base)) {
        std::cerr << std::get<QString>(base).toStdString() << "\n";
        co_return 2;
    }

    const LauncherService& service = LauncherService::shared();
    // --- sign-in: the secure store, the account commands and the silent refresh before a launch ---
    std::shared_ptr<SecureStore> secureStore = std::make_shared<MemorySecureStore>();
    if (command != "versions") {
        auto keychain = std::make_shared<KeychainSecureStore>();
        const bool reachable = co_await keychain->isReachable();
        if (reachable)
            secureStore = keychain;
        else
            std::cerr << "No secure store is available (no Secret Service answers): a sign-in is kept in memory "
                         "for this run only.\n";
    }
    AppState state(secureStore, service);
    if (command == "signin")
        co_return co_await cli::signIn(state);
    if (command == "signout")
        co_return co_await cli::signOut(state);
    if (command == "status")
        co_return co_await cli::status(state);
    if (command == "launch") {
        const bool signedIn = co_await cli::ensureSignedIn(state);
        if (!signedIn)
            co_return 1;
    }
    // --- end sign-in ---
    if (memory >= 0)
        state.setSelectedMemoryAllocation(memory);
    co_await state.initialize();
    const InitStatus& status = state.initializationStatus();
    if (status.kind != InitStatus::Kind::success) {
        std::cerr << status.failure.message << (status.failure.url ? "\n" + *status.failure.url : "") << "\n";
        co_return 1;
    }
    const auto rows = status.manifest->versionTypeMetadataPairs();

    if (command == "versions") {
        for (const auto& row : orderedVersionRows(*status.manifest, state.favoriteVersions()))
            std::cout << versionRowTitle(row.pair) << "\t" << row.pair.metadata.type << "\n";
        co_return 0;
    }

    const VersionType wanted = version == "release"    ? VersionType::release()
                               : version == "snapshot" ? VersionType::snapshot()
                                                       : VersionType::custom(version.toStdString());
    const auto row = std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.version == wanted; });
    if (row == rows.end()) {
        std::cerr << version.toStdString() << " is not a version this service lists\n";
        co_return 1;
    }

    QObject::connect(&state, &AppState::launchStatusChanged, [&state] {
        const LaunchStatus& launch = state.launchStatus();
        if (launch.kind == LaunchStatus::Kind::starting && !launch.text.isEmpty())
            std::cerr << "[status] " << launch.text.toStdString() << "\n";
        else if (launch.kind == LaunchStatus::Kind::running)
            std::cerr << "[status] Running\n";
    });
    auto progress = [](const char* name, double value) {
        static std::map<std::string, int> shown;
        const int percent = static_cast<int>(value * 100);
        if (percent > 0 && percent / 10 != shown[name] / 10) {
            shown[name] = percent;
            std::cerr << "[progress] " << name << " " << percent << "%\n";
        }
    };
    QObject::connect(&state, &AppState::javaDownloadChanged, [&] { progress("java", state.javaDownload()); });
    QObject::connect(&state, &AppState::assetDownloadChanged, [&] { progress("assets", state.assetDownload()); });
    QObject::connect(&state, &AppState::libraryDownloadChanged,
                     [&] { progress("libraries", state.libraryDownload()); });

    co_await state.launch(*row);
    if (state.launchStatus().kind == LaunchStatus::Kind::failed) {
        std::cerr << state.launchStatus().text.toStdString() << "\n";
        co_return 1;
    }
    // Wait for the game to end.
    while (state.launchStatus().kind == LaunchStatus::Kind::running) {
        QEventLoop loop;
        QObject::connect(&state, &AppState::launchStatusChanged, &loop, &QEventLoop::quit);
        loop.exec();
    }
    std::cerr << "[status] The game has ended\n";
    co_return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (auto exitCode = UrlHandoff::handOffFromArguments(argc, argv)) // sign-in: a callback URL from the browser
        return *exitCode;
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName("Hearthmark");
    QCoreApplication::setApplicationName("Hearthmark");
    QCoreApplication::setApplicationVersion(HEARTHMARK_VERSION);
    int exitCode = 0;
    auto task = [&]() -> QCoro::Task<void> {
        exitCode = co_await run(app.arguments().mid(1));
        QCoreApplication::exit(exitCode);
    };
    QTimer::singleShot(0, [&] { task(); });
    app.exec();
    return exitCode;
}
