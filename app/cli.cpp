// hearthmark-cli: the launcher on the command line. Starts up against the launcher service, lists the versions
// and launches one, printing every status and progress step.
//   hearthmark-cli [--service-url URL] versions
//   hearthmark-cli [--service-url URL] launch VERSION [--player NAME] [--memory GB]
#include "account/LauncherService.h"
#include "core/AppState.h"
#include "core/VersionRows.h"
#include "foundation/Transfer.h"
#include "platform/SecureStore.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <iostream>

using namespace hm;

namespace {

const char* usage = R"(usage: hearthmark-cli [--service-url URL] versions
       hearthmark-cli [--service-url URL] launch VERSION [--player NAME] [--memory GB]

  --service-url URL  the launcher service (default: HEARTHMARK_SERVICE_URL, else the built-in one)
  --player NAME      sign in as NAME through the demo service's sign-in (hearthmark-localservice only)
  --memory GB        the game's maximum heap in gigabytes (stored like the settings' value)
VERSION is a version id, "release" for the latest release or "snapshot" for the latest snapshot.
)";

QCoro::Task<std::optional<SignInResult>> demoSignIn(const LauncherService& service, const QString& player) {
    QUrl url = service.authStartURL.resolved(QUrl("demo"));
    url.setQuery("name=" + QString::fromLatin1(QUrl::toPercentEncoding(player)));
    try {
        const HttpResponse response = co_await fetchData(url);
        if (response.status == 200)
            co_return SignInResult::decode(response.body);
    } catch (const std::exception&) {
    }
    co_return std::nullopt;
}

QCoro::Task<int> run(QStringList arguments) {
    QString command, version, player;
    int memory = -1;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        auto value = [&]() { return i + 1 < arguments.size() ? arguments[++i] : QString(); };
        if (argument == "--service-url") {
            if (auto problem = LauncherService::configure(value())) {
                std::cerr << problem->toStdString() << "\n";
                co_return 2;
            }
        } else if (argument == "--player") {
            player = value();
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
    if (command != "versions" && !(command == "launch" && !version.isEmpty())) {
        std::cerr << usage;
        co_return 2;
    }
    if (auto base = LauncherService::configuredBaseURL(); std::holds_alternative<QString>(base)) {
        std::cerr << std::get<QString>(base).toStdString() << "\n";
        co_return 2;
    }

    const LauncherService& service = LauncherService::shared();
    AppState state(std::make_shared<MemorySecureStore>(), service);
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
    if (!player.isEmpty()) {
        auto credentials = co_await demoSignIn(service, player);
        if (!credentials) {
            std::cerr << "This service offers no demo sign-in; sign in with the desktop launcher instead.\n";
            co_return 1;
        }
        state.setCredentials(std::move(credentials));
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
        if (!state.launchStatus().detail.isEmpty()) // faults-b: the cause behind the fixed text
            std::cerr << "[detail] " << state.launchStatus().detail.toStdString() << "\n";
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
